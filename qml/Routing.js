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

// "block-direct-proxy" reads "Block → Direct → Proxy".
function orderLabel(order) {
    if (order === undefined || order === null || order === "")
        return "";
    return String(order).split("-").map(function (piece) {
        return piece.charAt(0).toUpperCase() + piece.substring(1);
    }).join(" \u2192 ");
}

function pad(n) {
    return n < 10 ? "0" + n : String(n);
}

// The state line of a downloaded geo file: its local download time and its
// size in megabytes, with a decimal point in both languages.
function fileState(seconds, bytes, ru) {
    const d = new Date(seconds * 1000);
    const time = pad(d.getDate()) + "." + pad(d.getMonth() + 1) + "." + d.getFullYear() + " "
        + pad(d.getHours()) + ":" + pad(d.getMinutes()) + ":" + pad(d.getSeconds());
    const size = (bytes / 1048576).toFixed(2);
    return ru ? time + ", размер: " + size + " Мб" : time + ", size: " + size + " MB";
}
