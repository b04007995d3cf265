.pragma library

// Numbers as the screens show them: sizes and speeds in 1024-based units,
// durations, local dates and times, whole gigabytes and the time left
// until a subscription ends. Stateless: callers pass the language flag
// (Theme.ru) and, for the countdown, the current time.

var units = ["Б", "КБ", "МБ", "ГБ", "ТБ", "ПБ"];
var unitsEn = ["B", "KB", "MB", "GB", "TB", "PB"];

// English only for an explicit false: a caller that forgets the flag gets
// the Russian words, as the rest of the interface defaults to.
function english(ru) {
    return ru === false;
}

function number(value) {
    const n = Number(value);
    return isFinite(n) ? n : 0;
}

function bytes(value, ru) {
    let v = Math.max(0, number(value));
    let index = 0;
    while (v >= 1024 && index < 5) {
        v /= 1024;
        ++index;
    }
    let text;
    if (index === 0 || v >= 100)
        text = String(Math.round(v));
    else
        text = (Math.round(v * 10) / 10).toFixed(1);
    if (!english(ru))
        text = text.replace(".", ",");
    return text + " " + (english(ru) ? unitsEn : units)[index];
}

function speed(value, ru) {
    return bytes(value, ru) + (english(ru) ? "/s" : "/с");
}

function pad(n) {
    return n < 10 ? "0" + n : String(n);
}

function duration(millis) {
    const s = Math.max(0, Math.floor(number(millis) / 1000));
    return pad(Math.floor(s / 3600)) + ":" + pad(Math.floor(s / 60) % 60) + ":" + pad(s % 60);
}

function dateOf(d) {
    return pad(d.getDate()) + "." + pad(d.getMonth() + 1) + "." + d.getFullYear();
}

function date(epochSeconds) {
    return dateOf(new Date(number(epochSeconds) * 1000));
}

function dateTime(epochMillis) {
    const d = new Date(number(epochMillis));
    return dateOf(d) + " " + pad(d.getHours()) + ":" + pad(d.getMinutes());
}

function dateTimeSeconds(epochMillis) {
    return dateTime(epochMillis) + ":" + pad(new Date(number(epochMillis)).getSeconds());
}

function gb(value) {
    return Math.floor(number(value) / 1073741824) + "GB";
}

function expiresIn(epochSeconds, nowMillis, ru) {
    const left = number(epochSeconds) * 1000 - number(nowMillis);
    if (!(left > 0))
        return "";
    const en = english(ru);
    if (left < 3600000) {
        const m = Math.max(1, Math.floor(left / 60000));
        return en ? "in " + m + (m === 1 ? " minute" : " minutes") : "через " + m + " мин.";
    }
    if (left < 86400000) {
        const h = Math.floor(left / 3600000);
        return en ? "in " + h + (h === 1 ? " hour" : " hours") : "через " + h + " ч.";
    }
    const d = Math.floor(left / 86400000);
    return en ? "in " + d + (d === 1 ? " day" : " days") : "через " + d + " дн.";
}
