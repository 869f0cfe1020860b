// The pure mapping from a public overlay state to what the overlay page draws.
import { test } from "node:test";
import assert from "node:assert/strict";
import { pageModel, isStale, truthy, initials, inkFor, mutedInk, outlineFor, contrast, loadableImage, ROLE_ICONS, NAME_SIZES_PX } from "../../server/public/club/broadcast-renderer/card-model.mjs";
import { gameState, waitingState, contactLostState } from "./states.mjs";

const ORIGIN = "http://127.0.0.1:5123";

function player(fields) {
    return {
        seatNumber: 1,
        snapshotPlayerId: "p1",
        displayName: "Анна",
        avatarUrl: null,
        role: null,
        isAlive: true,
        fouls: 0,
        isSpeaking: false,
        isNominated: false,
        nominatedBy: [],
        nominatedSeat: null,
        exitReason: null,
        ...fields,
    };
}

function card(fields, state = {}, options = {}) {
    return pageModel({ stale: false, rolesVisible: true, players: [player(fields)], ...state }, { origin: ORIGIN, ...options }).cards[0];
}

test("screens: a roster draws the game, the waiting state its screen, anything else nothing", () => {
    const cases = [
        [gameState(), "game"],
        [waitingState(), "waiting"],
        [{ gameId: "waiting", players: [], stale: true }, "waiting"],
        [{ version: 0, phase: "unknown", stale: true, players: [] }, "idle"],
        [null, "idle"],
        [[], "idle"],
        [{ players: "ten" }, "idle"],
    ];
    for (const [state, screen] of cases) assert.equal(pageModel(state).screen, screen, JSON.stringify(state));
});

test("at most ten cards, in the order of the state", () => {
    const players = Array.from({ length: 12 }, (_, i) => player({ seatNumber: i + 1, displayName: `P${i + 1}` }));
    const model = pageModel({ stale: false, players });
    assert.deepEqual(model.cards.map((c) => c.seat), ["1", "2", "3", "4", "5", "6", "7", "8", "9", "10"]);
    assert.equal(pageModel(gameState()).cards.length, 10);
});

test("roles only when rolesVisible is exactly true", () => {
    const cases = [
        [true, "mafia"],
        ["true", null],
        [1, null],
        [false, null],
        [undefined, null],
    ];
    for (const [rolesVisible, shown] of cases) {
        const drawn = card({ role: "mafia" }, { rolesVisible });
        assert.equal(drawn.role ? drawn.role.key : null, shown, `rolesVisible ${JSON.stringify(rolesVisible)}`);
    }
    assert.ok(pageModel(gameState({ leakRoles: true })).cards.every((c) => c.role === null));
});

test("role badges: labels, design colours with readable ink, an outline when close to the card, icons unless switched off", () => {
    const design = { roleColors: { mafia: "#FFFFFF", sheriff: "red", civilian: "#123456" } };
    const light = { cardBackground: "#F0F0F0", roleColors: { civilian: "#FFFFFF", mafia: "#171b24" } };
    const cases = [
        [{ role: "civilian" }, design, { key: "civilian", label: "Мирный", color: "#123456", ink: "#ffffff", outline: "#ffffff" }],
        [{ role: "mafia" }, design, { key: "mafia", label: "Мафия", color: "#FFFFFF", ink: "#0b1018", outline: null }],
        [{ role: "sheriff" }, design, { key: "sheriff", label: "Шериф", color: "#f0b429", ink: "#0b1018", outline: null }],
        [{ role: "don" }, {}, { key: "don", label: "Дон", color: "#7a4fd4", ink: "#ffffff", outline: null }],
        [{ role: "mafia" }, {}, { key: "mafia", label: "Мафия", color: "#171b24", ink: "#ffffff", outline: "#ffffff" }],
        [{ role: "civilian" }, light, { key: "civilian", label: "Мирный", color: "#FFFFFF", ink: "#0b1018", outline: "#0b1018" }],
        [{ role: "mafia" }, light, { key: "mafia", label: "Мафия", color: "#171b24", ink: "#ffffff", outline: null }],
        [{ role: "maniac" }, {}, { key: "other", label: "maniac", color: "#3a4456", ink: "#ffffff", outline: "#ffffff" }],
        [{ role: "constructor" }, { roleColors: { constructor: "#000000" } }, { key: "other", label: "constructor", color: "#3a4456", ink: "#ffffff", outline: "#ffffff" }],
    ];
    for (const [fields, roleDesign, expected] of cases) {
        const { icon, ...role } = card(fields, { design: roleDesign }).role;
        assert.deepEqual(role, expected);
        assert.equal(icon, expected.key === "other" ? null : ROLE_ICONS[expected.key]);
    }
    assert.equal(card({ role: "don" }, { design: { showRoleIcons: false } }).role.icon, null);
    assert.equal(card({ role: "don" }, { design: { showRoleIcons: "false" } }).role.icon, ROLE_ICONS.don);
    assert.equal(card({ role: null }).role, null);
});

test("dead players carry their exit reason; living players none", () => {
    const cases = [
        [{ isAlive: false, exitReason: "killed" }, "Убит"],
        [{ isAlive: false, exitReason: "vote" }, "Заголосован"],
        [{ isAlive: false, exitReason: "removed" }, "Удалён"],
        [{ isAlive: false, exitReason: "unknown" }, "Выбыл"],
        [{ isAlive: false, exitReason: "toString" }, "Выбыл"],
        [{ isAlive: false, exitReason: null }, "Выбыл"],
        [{ isAlive: true, exitReason: "killed" }, null],
    ];
    for (const [fields, label] of cases) {
        const drawn = card(fields);
        assert.equal(drawn.exit ? drawn.exit.label : null, label, JSON.stringify(fields));
        assert.equal(drawn.alive, fields.isAlive);
    }
    assert.equal(card({ isAlive: false, isSpeaking: true }).speaking, false);
});

test("nominations: who nominated, by seat and name where the roster knows them; whom a player nominated", () => {
    const roster = [player({ seatNumber: 3, displayName: "Вера Павлова" }), player({ seatNumber: 7, displayName: "Олег" })];
    const nominee = (fields) => pageModel({ stale: false, players: [player(fields), ...roster] }).cards[0].nomination;
    const by = (...pairs) => ({ label: "Выставлен", by: pairs.map(([seat, name]) => ({ seat, name })), more: 0 });
    const nominationCases = [
        [["3"], by(["3", "Вера Павлова"])],
        [["Олег", " 3 "], by(["7", "Олег"], ["3", "Вера Павлова"])],
        [["3", "Вера Павлова", 3], by(["3", "Вера Павлова"])],
        [["Гость из зала", "11"], by([null, "Гость из зала"], [null, "11"])],
        [["", "  "], by()],
        ["3", by()],
        [["Я".repeat(100)], by([null, "Я".repeat(80)])],
        [["3", "7", "a", "b", "c"], { ...by(["3", "Вера Павлова"], ["7", "Олег"], [null, "a"]), more: 2 }],
    ];
    for (const [nominatedBy, expected] of nominationCases) assert.deepEqual(nominee({ isNominated: true, nominatedBy }), expected, JSON.stringify(nominatedBy));
    const cases = [
        [{ isNominated: true, nominatedBy: ["3"] }, by([null, "3"]), null],
        [{ isNominated: "yes", nominatedBy: ["3"] }, null, null],
        [{ nominatedSeat: 10 }, null, 10],
        [{ nominatedSeat: 0 }, null, null],
        [{ nominatedSeat: 11 }, null, null],
        [{ nominatedSeat: 3.5 }, null, null],
        [{ nominatedSeat: true }, null, null],
        [{ nominatedSeat: "4" }, null, null],
    ];
    for (const [fields, nomination, target] of cases) {
        const drawn = card(fields);
        assert.deepEqual(drawn.nomination, nomination, JSON.stringify(fields));
        assert.equal(drawn.nominated, nomination !== null);
        assert.equal(drawn.nominatedSeat, target, JSON.stringify(fields));
    }
});

test("stale data: no speaking or nomination marks, the connection mark, roles as the state says", () => {
    const live = { isSpeaking: true, isNominated: true, nominatedBy: ["2"], nominatedSeat: 4, role: "sheriff" };
    const cases = [
        ["fresh", { stale: false }, {}, false],
        ["stale", { stale: true }, {}, true],
        ["stale missing", { stale: undefined }, {}, true],
        ["stale 0", { stale: 0 }, {}, false],
        ["stale []", { stale: [] }, {}, false],
        ["stale {}", { stale: { a: 1 } }, {}, true],
        ["offline page", { stale: false }, { offline: true }, true],
    ];
    for (const [name, state, options, stale] of cases) {
        const source = { rolesVisible: true, players: [player(live)], ...state };
        if (state.stale === undefined) delete source.stale;
        const model = pageModel(source, { origin: ORIGIN, ...options });
        const drawn = model.cards[0];
        assert.equal(model.connectionLost, stale, name);
        assert.equal(drawn.speaking, !stale, name);
        assert.equal(drawn.nominated, !stale, name);
        assert.equal(drawn.nominatedSeat, stale ? null : 4, name);
        assert.equal(drawn.role.key, "sheriff", name);
    }
    const lost = pageModel(contactLostState({ rolesVisible: true }));
    assert.ok(lost.connectionLost);
    assert.ok(lost.cards.every((c) => !c.speaking && !c.nominated && c.nominatedSeat === null && c.role));
    assert.ok(pageModel({ ...gameState(), connectionLost: true }).connectionLost, "connectionLost alone shows the mark");
    assert.equal(pageModel(waitingState()).connectionLost, false);
});

test("the model never changes the state it is given", () => {
    const state = gameState({ rolesVisible: true });
    const copy = structuredClone(state);
    pageModel(state, { offline: true, origin: ORIGIN });
    assert.deepEqual(state, copy);
});

test("names: cut, trimmed, never empty; initials from letters", () => {
    const long = "Я".repeat(60);
    const cases = [
        [{ displayName: "  Анна Каренина  " }, "Анна Каренина", "АК"],
        [{ displayName: "ёжик в тумане" }, "ёжик в тумане", "ЁВ"],
        [{ displayName: "~Kira~" }, "~Kira~", "K"],
        [{ displayName: "🦊 Лис" }, "🦊 Лис", "Л"],
        [{ displayName: 42 }, "42", "4"],
        [{ displayName: long }, "Я".repeat(48), "Я"],
        [{ displayName: "", seatNumber: 7 }, "Игрок 7", "7"],
        [{ displayName: null, seatNumber: null }, "Игрок", ""],
        [{ displayName: { x: 1 }, seatNumber: 3 }, "Игрок 3", "3"],
    ];
    for (const [fields, name, letters] of cases) {
        const drawn = card(fields);
        assert.equal(drawn.name, name, JSON.stringify(fields));
        assert.equal(drawn.initials, letters, JSON.stringify(fields));
    }
    assert.equal(initials("𝔸𝔹 cd"), "𝔸C");
    // The page tries name sizes from the largest down; the smallest stays legible on a 720p stream.
    assert.deepEqual(NAME_SIZES_PX, [...NAME_SIZES_PX].sort((a, b) => b - a));
    assert.ok(NAME_SIZES_PX[NAME_SIZES_PX.length - 1] >= 15);
    assert.equal(card({ snapshotPlayerId: "x" }).hue, card({ snapshotPlayerId: "x", displayName: "Другое" }).hue);
});

test("avatars: only addresses the page's policy lets it load", () => {
    const cases = [
        ["https://cdn.example.org/a.jpg", "https://cdn.example.org/a.jpg"],
        ["HTTPS://cdn.example.org/a.jpg", "HTTPS://cdn.example.org/a.jpg"],
        [`${ORIGIN}/cap/bundled/assets/a.svg`, `${ORIGIN}/cap/bundled/assets/a.svg`],
        [`${ORIGIN}evil.org/a.jpg`, null],
        ["http://cdn.example.org/a.jpg", null],
        ["data:image/png;base64,AAAA", null],
        ["javascript:alert(1)", null],
        ["https://", null],
        ["", null],
        [null, null],
        [7, null],
    ];
    for (const [url, expected] of cases) assert.equal(card({ avatarUrl: url }).avatar, expected, String(url));
    assert.equal(loadableImage("/a.jpg", ""), null);
});

test("design: colours checked, title cut, waiting picture from the standby address or the built-in one", () => {
    const cases = [
        [{}, "#80edc3", "#101b2b"],
        [{ accent: "#ABCDEF", cardBackground: "#000000" }, "#ABCDEF", "#000000"],
        [{ accent: "#abcdef0", cardBackground: "000000" }, "#80edc3", "#101b2b"],
        [{ accent: "#abc", cardBackground: 0x101b2b }, "#80edc3", "#101b2b"],
        [{ accent: "red; background: url(x)" }, "#80edc3", "#101b2b"],
    ];
    for (const [design, accent, cardBackground] of cases) {
        const model = pageModel({ design });
        assert.equal(model.accent, accent, JSON.stringify(design));
        assert.equal(model.cardBackground, cardBackground, JSON.stringify(design));
    }
    assert.equal(pageModel({ design: { accent: "#ffffff" } }).accentInk, "#0b1018");
    assert.equal(pageModel({ design: { accent: "#101b2b" } }).accentInk, "#ffffff");
    assert.equal(pageModel({ design: { title: "Т".repeat(200) } }).title, "Т".repeat(120));
    assert.equal(pageModel({ design: { title: ["x"] } }).title, "");
    const cover = "https://api.example.org/assets/broadcast-covers/00000000-0000-0000-0000-000000000000/" + "a".repeat(64) + ".jpg";
    assert.equal(pageModel(waitingState({ standbyImageUrl: cover })).waitingImage, cover);
    assert.equal(pageModel(waitingState({ standbyImageUrl: "http://other/x.jpg" })).waitingImage, "assets/waiting-fallback.jpg");
    assert.equal(pageModel(waitingState({})).waitingImage, "assets/waiting-fallback.jpg");
});

test("phases: known ones named in Russian, others shown as given, unknown hidden", () => {
    const cases = [
        ["night", "Ночь", "night"],
        ["DayDiscussion", "День", "day"],
        ["voting", "Голосование", "vote"],
        ["roleAssignment", "Раздача ролей", "roles"],
        ["Waiting", "Ожидание", "standby"],
        ["Последнее слово", "Последнее слово", "other"],
        ["constructor", "constructor", "other"],
        ["unknown", null, null],
        ["  ", null, null],
        [7, null, null],
    ];
    for (const [phase, label, kind] of cases) {
        const drawn = pageModel({ phase }).phase;
        assert.equal(drawn ? drawn.label : null, label, String(phase));
        assert.equal(drawn ? drawn.kind : null, kind, String(phase));
    }
});

test("fouls: pips up to four, the warning from three, more shown as a number", () => {
    const cases = [
        [0, 0, [false, false, false, false], false, false],
        [2, 2, [true, true, false, false], false, false],
        [3, 3, [true, true, true, false], true, false],
        [5, 5, [true, true, true, true], true, true],
        [-1, 0, [false, false, false, false], false, false],
        [1.5, 0, [false, false, false, false], false, false],
        ["2", 0, [false, false, false, false], false, false],
    ];
    for (const [fouls, count, pips, warning, extra] of cases) {
        assert.deepEqual(card({ fouls }).fouls, { count, pips, warning, extra }, String(fouls));
    }
});

test("ink for any colour reads at 4.5:1, muted ink too; outlines where a pill would vanish", () => {
    // Light, dark, saturated and mid-tone colours, the defaults, and the mid-greys where neither the
    // softer dark ink nor white reaches 4.5:1.
    const colours = ["#F0F0F0", "#FFFF00", "#80edc3", "#101b2b", "#000000", "#FF0000", "#00FF00", "#0000FF", "#FF00FF", "#d8434c", "#171b24", "#7a4fd4", "#f0b429", "#ff9f43", "#767676", "#777777", "#7f7f7f", "#3a4456"];
    for (const colour of colours) {
        assert.ok(contrast(inkFor(colour), colour) >= 4.5, `${colour}: ${inkFor(colour)}`);
        assert.ok(contrast(mutedInk(colour), colour) >= 4.5, `${colour}: muted ${mutedInk(colour)}`);
    }
    assert.equal(inkFor("#777777"), "#000000", "pure black only where needed");
    assert.equal(inkFor("#f0b429"), "#0b1018");
    assert.equal(inkFor("#171b24"), "#ffffff");
    assert.notEqual(mutedInk("#101b2b"), inkFor("#101b2b"), "muted where there is room");
    assert.equal(contrast("#ffffff", "#000000"), 21);
    assert.equal(contrast("#abcdef", "#ABCDEF"), 1);
    const outlines = [
        ["#171b24", "#101b2b", "#ffffff"],
        ["#f0f0f0", "#ffffff", "#0b1018"],
        ["#d8434c", "#d8434c", "#000000"],
        ["#d8434c", "#101b2b", null],
        ["#ffff00", "#0000ff", null],
    ];
    for (const [fill, background, outline] of outlines) assert.equal(outlineFor(fill, background), outline, `${fill} on ${background}`);
    const model = pageModel({ design: { cardBackground: "#FFFF00", accent: "#F0F0F0" } });
    assert.deepEqual([model.cardInk, model.accentInk, model.nomination.outline], ["#0b1018", "#0b1018", "#0b1018"]);
    assert.equal(pageModel({}).nomination.outline, null);
});

test("JSON truthiness and freshness", () => {
    for (const value of [false, null, 0, "", [], {}, undefined]) assert.equal(truthy(value), false, JSON.stringify(value));
    for (const value of [true, 1, "0", [0], { a: 0 }, -1]) assert.equal(truthy(value), true, JSON.stringify(value));
    assert.equal(isStale({}), true);
    assert.equal(isStale({ stale: false }), false);
    assert.equal(isStale("x"), true);
});
