import QtQuick
import QtTest
import Tavrine

TestCase {
    name: "Format"

    readonly property real kb: 1024
    readonly property real tb: Math.pow(2, 40)

    function test_bytes_data() {
        return [
            { tag: "missing", value: undefined, ru: "0 Б", en: "0 B" },
            { tag: "null", value: null, ru: "0 Б", en: "0 B" },
            { tag: "not a number", value: NaN, ru: "0 Б", en: "0 B" },
            { tag: "empty text", value: "", ru: "0 Б", en: "0 B" },
            { tag: "zero", value: 0, ru: "0 Б", en: "0 B" },
            { tag: "negative", value: -5000, ru: "0 Б", en: "0 B" },
            { tag: "1023", value: 1023, ru: "1023 Б", en: "1023 B" },
            { tag: "1024", value: 1024, ru: "1,0 КБ", en: "1.0 KB" },
            { tag: "tie at 1.25 KB", value: 1280, ru: "1,3 КБ", en: "1.3 KB" },
            { tag: "just under 100 KB", value: 99.97 * kb, ru: "100,0 КБ", en: "100.0 KB" },
            { tag: "99.95 KB", value: 99.95 * kb, ru: "100,0 КБ", en: "100.0 KB" },
            { tag: "100 KB", value: 102400, ru: "100 КБ", en: "100 KB" },
            { tag: "tie at 100.5 KB", value: 102912, ru: "101 КБ", en: "101 KB" },
            { tag: "a byte under 1 MB", value: 1048575, ru: "1024 КБ", en: "1024 KB" },
            { tag: "1 MB", value: 1048576, ru: "1,0 МБ", en: "1.0 MB" },
            { tag: "4.4 TB", value: Math.floor(4.4 * tb), ru: "4,4 ТБ", en: "4.4 TB" },
            { tag: "2^60", value: Math.pow(2, 60), ru: "1024 ПБ", en: "1024 PB" },
            { tag: "2^61", value: Math.pow(2, 61), ru: "2048 ПБ", en: "2048 PB" },
        ];
    }

    function test_bytes(data) {
        compare(Format.bytes(data.value, true), data.ru);
        compare(Format.bytes(data.value, false), data.en);
        compare(Format.speed(data.value, true), data.ru + "/с");
        compare(Format.speed(data.value, false), data.en + "/s");
    }

    // Only an explicit false means English.
    function test_languageFlag_data() {
        return [
            { tag: "missing", args: [] },
            { tag: "undefined", args: [undefined] },
            { tag: "zero", args: [0] },
            { tag: "null", args: [null] },
        ];
    }

    function test_languageFlag(data) {
        compare(Format.bytes.apply(null, [1024].concat(data.args)), "1,0 КБ");
        compare(Format.speed.apply(null, [1024].concat(data.args)), "1,0 КБ/с");
        compare(Format.expiresIn.apply(null, [120, 0].concat(data.args)), "через 2 мин.");
    }

    function test_duration_data() {
        return [
            { tag: "zero", ms: 0, text: "00:00:00" },
            { tag: "negative", ms: -5000, text: "00:00:00" },
            { tag: "under a second", ms: 999, text: "00:00:00" },
            { tag: "missing", ms: undefined, text: "00:00:00" },
            { tag: "12:47", ms: (12 * 60 + 47) * 1000 + 400, text: "00:12:47" },
            { tag: "a millisecond under an hour", ms: 3600000 - 1, text: "00:59:59" },
            { tag: "a day is not wrapped", ms: 25 * 3600000, text: "25:00:00" },
            { tag: "100 hours", ms: 100 * 3600000, text: "100:00:00" },
        ];
    }

    function test_duration(data) {
        compare(Format.duration(data.ms), data.text);
    }

    function test_pad() {
        compare(Format.pad(0), "00");
        compare(Format.pad(9), "09");
        compare(Format.pad(10), "10");
        compare(Format.pad(100), "100");
    }

    function test_dates() {
        const local = new Date(2026, 2, 5, 9, 7, 3, 250).getTime();
        compare(Format.date(Math.floor(local / 1000)), "05.03.2026");
        compare(Format.dateTime(local), "05.03.2026 09:07");
        compare(Format.dateTimeSeconds(local), "05.03.2026 09:07:03");
        const evening = new Date(2026, 8, 28, 17, 39, 5).getTime();
        compare(Format.dateTimeSeconds(evening), "28.09.2026 17:39:05");
    }

    function test_gb_data() {
        return [
            { tag: "a byte under 1 GB", value: 1073741823, text: "0GB" },
            { tag: "4538 GB", value: 4538 * 1073741824, text: "4538GB" },
            { tag: "a byte under 4538 GB", value: 4538 * 1073741824 - 1, text: "4537GB" },
            { tag: "missing", value: undefined, text: "0GB" },
            { tag: "not a number", value: "x", text: "0GB" },
            { tag: "negative is not clamped", value: -1, text: "-1GB" },
        ];
    }

    function test_gb(data) {
        compare(Format.gb(data.value), data.text);
    }

    function test_expiresIn_data() {
        return [
            { tag: "now", s: 0, ru: "", en: "" },
            { tag: "passed", s: -100, ru: "", en: "" },
            { tag: "1 s", s: 1, ru: "через 1 мин.", en: "in 1 minute" },
            { tag: "59 s", s: 59, ru: "через 1 мин.", en: "in 1 minute" },
            { tag: "60 s", s: 60, ru: "через 1 мин.", en: "in 1 minute" },
            { tag: "2 min", s: 120, ru: "через 2 мин.", en: "in 2 minutes" },
            { tag: "3599 s", s: 3599, ru: "через 59 мин.", en: "in 59 minutes" },
            { tag: "1 h", s: 3600, ru: "через 1 ч.", en: "in 1 hour" },
            { tag: "3 h", s: 3 * 3600, ru: "через 3 ч.", en: "in 3 hours" },
            { tag: "86399 s", s: 86399, ru: "через 23 ч.", en: "in 23 hours" },
            { tag: "1 day", s: 86400, ru: "через 1 дн.", en: "in 1 day" },
            { tag: "a second under 2 days", s: 172799, ru: "через 1 дн.", en: "in 1 day" },
            { tag: "5.5 days", s: 5.5 * 86400, ru: "через 5 дн.", en: "in 5 days" },
        ];
    }

    function test_expiresIn(data) {
        const now = 1780000000000 + 123;
        // The expiry is whole seconds; the clock may sit inside a second.
        const expire = (now - 123) / 1000 + data.s;
        compare(Format.expiresIn(expire, now - 123, true), data.ru);
        compare(Format.expiresIn(expire, now - 123, false), data.en);
    }

    function test_noExpiryGivesNothing() {
        compare(Format.expiresIn(0, Date.now(), false), "");
        compare(Format.expiresIn(undefined, Date.now(), true), "");
    }
}
