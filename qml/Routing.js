.pragma library

// The grammar of settings routes: a page name, a colon and the page's
// parts, each percent-encoded as a URI component, joined by slashes.

function route(page, parts) {
    return page + ":" + (parts || []).map(function (part) {
        return encodeURIComponent(String(part));
    }).join("/");
}

function parts(argument) {
    if (argument === undefined || argument === null || argument === "")
        return [];
    return String(argument).split("/").map(function (piece) {
        try {
            return decodeURIComponent(piece);
        } catch (e) {
            return piece;
        }
    });
}
