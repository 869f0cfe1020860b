// The built-in overlay page in headless Chromium, loaded from the program's overlay server (run by
// overlay_host, see overlay_host.mjs): what it draws for a ten-seat game, the waiting screen, stale
// states, its own fail-safe when the server stops answering, and that nothing breaks the server's
// Content-Security-Policy. Screenshots land in PAGE_ARTIFACTS.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";
import { startOverlay } from "./overlay_host.mjs";
import { gameState, waitingState, contactLostState, ROLE_WORDS } from "./states.mjs";
import { NAME_ROWS, TOO_LONG, COLOUR_SETS } from "./held_out.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
const repo = path.resolve(here, "../..");
const design = path.join(repo, "server/public/club/broadcast-renderer");
const artifacts = process.env.PAGE_ARTIFACTS || path.join(repo, "build/artifacts/page");
const chromiumPath = process.env.CHROMIUM || "/usr/bin/chromium";

let profile;
let browser;
let overlay;

const scratch = [];

// The design with its assets, as the program serves it, plus three test avatars under assets/; or
// its four core files alone.
function designFolder({ coreOnly = false } = {}) {
    const folder = fs.mkdtempSync(path.join(os.tmpdir(), "page-design-"));
    scratch.push(folder);
    if (coreOnly) {
        for (const name of ["index.html", "graphic.js", "graphic.css", "card-model.mjs"]) fs.copyFileSync(path.join(design, name), path.join(folder, name));
        return folder;
    }
    fs.cpSync(design, folder, { recursive: true });
    for (const n of [1, 2, 3]) {
        fs.copyFileSync(path.join(repo, `tests/data/page/avatar-${n}.svg`), path.join(folder, `assets/test-avatar-${n}.svg`));
    }
    return folder;
}

async function openPage(url) {
    const page = await browser.newPage({ viewport: { width: 1920, height: 1080 } });
    const problems = [];
    page.on("console", (message) => {
        if (/Content Security Policy|Refused to/i.test(message.text())) problems.push(message.text());
    });
    page.on("pageerror", (error) => problems.push(`page error: ${error.message}`));
    await page.addInitScript(() => {
        window.__violations = [];
        document.addEventListener("securitypolicyviolation", (event) => {
            window.__violations.push(`${event.violatedDirective} ${event.blockedURI}`);
        });
    });
    await page.goto(url);
    return { page, problems };
}

async function noViolations({ page, problems }) {
    const violations = await page.evaluate(() => window.__violations);
    assert.deepEqual([...violations, ...problems], []);
}

async function drawn(page, predicate, arg) {
    await page.waitForFunction(predicate, arg, { timeout: 10000, polling: 50 });
}

function shot(page, name) {
    return page.screenshot({ path: path.join(artifacts, `${name}.png`), omitBackground: true });
}

// Cards drawn and settled: every card shown, no transition left running (a transition that a newer
// state replaces ends as cancelled, so wait again until none runs).
async function settled(page, count) {
    await drawn(page, (n) => document.querySelectorAll(".card.is-shown").length === n, count);
    await page.evaluate(async () => {
        for (let round = 0; round < 100; round += 1) {
            const running = document.getAnimations().filter((a) => a.playState === "running" && a.effect && a.effect.getTiming().iterations !== Infinity);
            if (running.length === 0) return;
            await Promise.allSettled(running.map((a) => a.finished));
        }
    });
}

// Every card's name: its text, whether it stays inside its box and its card, and its font size.
function measureNames(page) {
    return page.$$eval(".card", (nodes) =>
        nodes.map((node) => {
            const name = node.querySelector(".card__name");
            const box = name.getBoundingClientRect();
            const card = node.getBoundingClientRect();
            return {
                text: name.textContent,
                overflows: name.scrollWidth > name.clientWidth || name.scrollHeight > name.clientHeight,
                inside: box.left >= card.left && box.right <= card.right && box.top >= card.top && box.bottom <= card.bottom,
                clamped: name.classList.contains("is-clamped"),
                size: getComputedStyle(name).fontSize,
            };
        }),
    );
}

function withNames(names, options) {
    const state = gameState(options);
    names.forEach((name, i) => (state.players[i].displayName = name));
    return state;
}

function avatarBase(url) {
    return url.slice(0, url.indexOf("/index.html")) + "/assets";
}

before(async () => {
    fs.mkdirSync(artifacts, { recursive: true });
    console.log(`screenshots in ${artifacts}`);
    profile = fs.mkdtempSync(path.join(os.tmpdir(), "page-chromium-"));
    scratch.push(profile);
    overlay = await startOverlay({ directory: designFolder(), state: waitingState() });
    const context = await chromium.launchPersistentContext(profile, {
        executablePath: chromiumPath,
        headless: true,
        chromiumSandbox: process.getuid ? process.getuid() !== 0 : true,
        args: ["--disable-gpu", "--no-first-run", "--disable-background-networking", "--disable-component-update", "--disable-sync", "--hide-scrollbars", "--font-render-hinting=none"],
        viewport: { width: 1920, height: 1080 },
    });
    browser = context;
});

after(async () => {
    if (browser) await browser.close();
    if (overlay) await overlay.close();
    for (const folder of scratch) fs.rmSync(folder, { recursive: true, force: true });
});

test("ten cards with roles hidden: no role in the DOM, dead and nominated marks drawn", async () => {
    // The state carries roles although rolesVisible is false: the page must not draw them.
    await overlay.publish(gameState({ leakRoles: true, avatarBase: avatarBase(overlay.url) }));
    const view = await openPage(overlay.url);
    const { page } = view;
    await settled(page, 10);
    await drawn(page, () => document.querySelectorAll(".card.has-avatar").length === 3);

    const cards = await page.$$eval(".card", (nodes) =>
        nodes.map((node) => ({
            seat: node.querySelector(".card__seat").textContent,
            dead: node.classList.contains("is-dead"),
            exit: node.querySelector(".card__exit").textContent,
            speaking: node.classList.contains("is-speaking"),
            nominated: node.classList.contains("is-nominated"),
            nomination: node.querySelector(".card__nomination").textContent,
            nominationLabel: node.querySelector(".nomination__label").textContent,
            nominators: [...node.querySelectorAll(".nominator")].map((n) => [...n.children].map((c) => c.textContent)),
            target: node.querySelector(".card__target") ? node.querySelector(".card__target").textContent : null,
        })),
    );
    const names = await measureNames(page);
    assert.deepEqual(cards.map((c) => c.seat), ["1", "2", "3", "4", "5", "6", "7", "8", "9", "10"]);
    assert.deepEqual(cards.filter((c) => c.dead).map((c) => [c.seat, c.exit]), [["5", "Убит"], ["9", "Заголосован"]]);
    assert.deepEqual(cards.filter((c) => c.speaking).map((c) => c.seat), ["2"]);
    // Seat 2 is Марина: named by seat or by name, she is one nominator with her seat and name.
    assert.deepEqual(cards.filter((c) => c.nominated).map((c) => [c.seat, c.nominationLabel, c.nominators]), [["4", "Выставлен", [["2", "Марина"]]]]);
    assert.deepEqual(cards.filter((c) => c.target).map((c) => [c.seat, c.target]), [["8", "→ 4"]]);
    const state = gameState();
    assert.deepEqual(names.map((n) => n.text), state.players.map((p) => p.displayName));
    assert.deepEqual(names.filter((n) => n.overflows || !n.inside || n.clamped), [], "every name whole inside its card");
    assert.equal(new Set(names.map((n) => n.size)).size, 1, "one size for the row");

    assert.equal(await page.locator(".role, .card__rolebar").count(), 0);
    const html = await page.content();
    for (const word of ROLE_WORDS) assert.ok(!html.includes(word), `hidden role leaks as "${word}"`);
    assert.equal(await page.locator(".stage.is-offline").count(), 0);
    const backdrop = await page.evaluate(() => [getComputedStyle(document.body).backgroundColor, getComputedStyle(document.querySelector(".backdrop")).opacity]);
    assert.deepEqual(backdrop, ["rgba(0, 0, 0, 0)", "0"], "cards-only mode draws on a transparent page");
    await shot(page, "game-roles-hidden");
    await noViolations(view);
    await page.close();
});

test("held-out names are drawn whole, in one size per row", async (t) => {
    const view = await openPage(overlay.url);
    const { page } = view;
    for (const [row, names] of Object.entries(NAME_ROWS)) {
        await t.test(row, async () => {
            await overlay.publish(withNames(names, { rolesVisible: true }));
            await drawn(page, (expected) => [...document.querySelectorAll(".card__name")].map((n) => n.textContent).join("\n") === expected, names.join("\n"));
            await settled(page, 10);
            const measured = await measureNames(page);
            assert.deepEqual(measured.map((n) => n.text), names);
            const bad = measured.filter((n) => n.overflows || !n.inside || n.clamped);
            assert.deepEqual(bad, [], "names cut or outside their card");
            const sizes = new Set(measured.map((n) => n.size));
            assert.equal(sizes.size, 1, `sizes ${[...sizes]}`);
            assert.ok(parseFloat([...sizes][0]) >= 15, [...sizes][0]);
            // Seat 4 is nominated by "2" and "Марина": by seat, and by name where a card has it.
            const byName = names.indexOf("Марина");
            const expected = [["2", names[1]], ...(byName >= 0 ? [[String(byName + 1), "Марина"]] : [[null, "Марина"]])].filter(([seat], i, all) => all.findIndex(([s]) => s === seat) === i);
            const pill = await page.$eval(".card.is-nominated .card__nomination", (node) => {
                const strip = document.querySelector("#strip").getBoundingClientRect();
                const box = node.getBoundingClientRect();
                return {
                    nominators: [...node.querySelectorAll(".nominator")].map((n) => [n.querySelector(".nominator__seat") ? n.querySelector(".nominator__seat").textContent : null, n.querySelector(".nominator__name").textContent]),
                    cut: [node, ...node.querySelectorAll("*")].filter((n) => n.scrollWidth > n.clientWidth || n.scrollHeight > n.clientHeight).map((n) => `${n.className} ${n.scrollWidth}/${n.clientWidth} ${n.scrollHeight}/${n.clientHeight}`),
                    clearOfStrip: box.top >= strip.bottom || box.left >= strip.right,
                };
            });
            assert.deepEqual(pill, { nominators: expected, cut: [], clearOfStrip: true });
            await shot(page, `names-${row.replace(/[^a-z0-9]+/gi, "-")}`);
        });
    }
    await t.test("a name beyond the smallest size", async () => {
        const names = [TOO_LONG, ...NAME_ROWS["long Cyrillic"].slice(1)];
        await overlay.publish(withNames(names, { rolesVisible: true }));
        await drawn(page, (first) => document.querySelector(".card__name").textContent === first, TOO_LONG);
        await settled(page, 10);
        const measured = await measureNames(page);
        assert.deepEqual(measured.map((n) => n.clamped), names.map((_, i) => i === 0), "only the long one is ellipsised");
        assert.deepEqual([...new Set(measured.map((n) => n.size))], ["15px"]);
        assert.ok(measured.every((n) => n.inside));
        const clamp = await page.$eval(".card__name.is-clamped", (n) => [getComputedStyle(n).webkitLineClamp, n.getBoundingClientRect().height]);
        assert.equal(clamp[0], "2");
    });
    await noViolations(view);
    await page.close();
});

// What every visible text is drawn on: its own and its ancestors' background colours, composed until
// one is opaque. Texts that end on the transparent page (over the video) are not drawn on a design
// colour and are left out; so are pills' outlines, read from their box-shadow.
function drawnColours(page) {
    return page.evaluate(() => {
        const parse = (css) => {
            const m = css.match(/rgba?\(([^)]+)\)/);
            if (!m) return null;
            const [r, g, b, a = 1] = m[1].split(/[ ,/]+/).filter(Boolean).map(Number);
            return { r, g, b, a };
        };
        const over = (top, under) => ({
            r: top.r * top.a + under.r * (1 - top.a),
            g: top.g * top.a + under.g * (1 - top.a),
            b: top.b * top.a + under.b * (1 - top.a),
            a: 1,
        });
        const backgroundOf = (node) => {
            const layers = [];
            for (let n = node; n && n !== document.documentElement; n = n.parentElement) {
                const colour = parse(getComputedStyle(n).backgroundColor);
                if (colour && colour.a > 0) layers.push(colour);
                if (colour && colour.a === 1) return layers.reduceRight((under, top) => over(top, under));
            }
            return null;
        };
        const shown = (node) => {
            const style = getComputedStyle(node);
            if (style.visibility !== "visible" || node.getClientRects().length === 0) return false;
            for (let n = node; n; n = n.parentElement) if (getComputedStyle(n).opacity === "0") return false;
            return true;
        };
        const texts = [];
        for (const node of document.querySelectorAll("#stage *")) {
            const own = [...node.childNodes].filter((c) => c.nodeType === Node.TEXT_NODE && c.textContent.trim() !== "");
            if (own.length === 0 || !shown(node)) continue;
            const background = backgroundOf(node);
            if (!background) continue;
            const ink = parse(getComputedStyle(node).color);
            texts.push({ text: node.textContent.trim().slice(0, 24), className: node.className, ink: over(ink, background), background });
        }
        const card = parse(getComputedStyle(document.documentElement).getPropertyValue("--card-bg").trim().replace(/^#(..)(..)(..)$/, (_, r, g, b) => `rgb(${parseInt(r, 16)}, ${parseInt(g, 16)}, ${parseInt(b, 16)})`));
        const pills = [...document.querySelectorAll(".role, .card.is-nominated .card__nomination")].filter(shown).map((node) => ({
            className: node.className,
            fill: parse(getComputedStyle(node).backgroundColor),
            outlines: getComputedStyle(node)
                .boxShadow.split(/,(?![^(]*\))/)
                .filter((shadow) => / inset/.test(shadow))
                .map(parse),
        }));
        return { texts, pills, card };
    });
}

function luminance({ r, g, b }) {
    const lin = (c) => {
        const s = c / 255;
        return s <= 0.04045 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4;
    };
    return 0.2126 * lin(r) + 0.7152 * lin(g) + 0.0722 * lin(b);
}

function ratio(a, b) {
    const [hi, lo] = [luminance(a), luminance(b)].sort((x, y) => y - x);
    return (hi + 0.05) / (lo + 0.05);
}

test("every text reads at 4.5:1 on any design colours; pills close to the card get an outline", async (t) => {
    const view = await openPage(overlay.url);
    const full = await openPage(overlay.url.replace("?cardsOnly=1", ""));
    for (const [name, colours] of Object.entries(COLOUR_SETS)) {
        await t.test(name, async () => {
            const design = { title: "Клуб «Полночь» · Финал сезона", showRoleIcons: true, ...colours };
            const expected = `--card-bg:${colours.cardBackground}`;
            const wait = (page) => drawn(page, (e) => `--card-bg:${getComputedStyle(document.documentElement).getPropertyValue("--card-bg").trim()}` === e, expected);
            const screens = [
                ["game", gameState({ rolesVisible: true, extra: { design }, phase: "voting" }), view.page, 10],
                ["waiting", waitingState(design), full.page, 0],
            ];
            for (const [screen, state, page, count] of screens) {
                await overlay.publish(state);
                await wait(page);
                await drawn(page, (s) => document.querySelector(`.stage.screen-${s}`), screen);
                await settled(page, count);
                const { texts, pills, card } = await drawnColours(page);
                assert.ok(texts.length >= (screen === "game" ? 30 : 2), `${texts.length} texts measured`);
                const low = texts.map((x) => ({ ...x, ratio: ratio(x.ink, x.background) })).filter((x) => x.ratio < 4.5);
                assert.deepEqual(low.map((x) => `${x.className} "${x.text}" ${x.ratio.toFixed(2)}`), [], `${screen}: texts below 4.5:1`);
                for (const pill of pills) {
                    const seen = Math.max(ratio(pill.fill, card), ...pill.outlines.map((o) => ratio(o, card)));
                    assert.ok(seen >= 3, `${pill.className} stands out only ${seen.toFixed(2)}:1 from the card`);
                }
                if (screen === "game") assert.equal(pills.length, 11, "ten role pills and the nomination");
                await shot(page, `colours-${screen}-${name.replace(/[^a-z0-9]+/gi, "-")}`);
            }
        });
    }
    await noViolations(view);
    await noViolations(full);
    await view.page.close();
    await full.page.close();
});

test("roles revealed: badges with icons, then the full-frame page", async () => {
    await overlay.publish(gameState({ rolesVisible: true, phase: "voting", avatarBase: avatarBase(overlay.url) }));
    const view = await openPage(overlay.url);
    const { page } = view;
    await settled(page, 10);
    await drawn(page, () => document.querySelectorAll(".card .role").length === 10);
    const labels = await page.$$eval(".card .role__label", (nodes) => nodes.map((n) => n.textContent));
    assert.deepEqual(labels.slice(0, 4), ["Мирный", "Шериф", "Мафия", "Мирный"]);
    assert.equal(await page.locator(".card .role .role__icon").count(), 10);
    assert.equal(await page.textContent("#phase-label"), "Голосование");
    await drawn(page, () => document.querySelectorAll(".card.has-avatar").length === 3);
    await shot(page, "game-roles-visible");
    await noViolations(view);

    // Roles hidden again (a new game with its own colours): the badges leave the DOM.
    await overlay.publish(gameState({ rolesVisible: false, extra: { design: { accent: "#FF5577", cardBackground: "#202020" } } }));
    await drawn(page, () => document.querySelectorAll(".role").length === 0);
    await drawn(page, () => getComputedStyle(document.querySelector(".card.is-speaking .card__seat")).backgroundColor === "rgb(255, 85, 119)");
    assert.equal(await page.evaluate(() => getComputedStyle(document.querySelector(".card__frame")).backgroundColor), "rgb(32, 32, 32)");
    await page.close();

    const full = await openPage(overlay.url.replace("?cardsOnly=1", ""));
    await overlay.publish(gameState({ rolesVisible: true, phase: "night", avatarBase: avatarBase(overlay.url) }));
    await settled(full.page, 10);
    await drawn(full.page, () => document.querySelectorAll(".card.has-avatar").length === 3 && document.querySelector(".stage.is-full"));
    await shot(full.page, "game-full-frame");
    await noViolations(full);
    await full.page.close();
});

test("waiting screen: cards-only panel and full-frame picture", async () => {
    await overlay.publish(waitingState());
    const view = await openPage(overlay.url);
    await drawn(view.page, () => document.querySelector(".stage.screen-waiting"));
    assert.equal(await view.page.locator(".card").count(), 0);
    assert.equal(await view.page.textContent("#waiting-title"), "Клуб «Полночь» · Финал сезона");
    const fonts = await view.page.evaluate(async () => {
        await document.fonts.ready;
        return [...document.fonts].filter((face) => face.status === "loaded").map((face) => `${face.family} ${face.weight}`);
    });
    assert.ok(fonts.includes("Overlay Sans 700"), `fonts loaded: ${fonts}`);
    assert.equal(await view.page.locator(".stage.is-offline").count(), 0);
    await settled(view.page, 0);
    await shot(view.page, "waiting-cards-only");
    await noViolations(view);
    await view.page.close();

    const full = await openPage(overlay.url.replace("?cardsOnly=1", ""));
    await drawn(full.page, () => document.querySelector("#waiting-image.is-loaded"));
    assert.match(await full.page.getAttribute("#waiting-image", "src"), /assets\/waiting-fallback\.jpg$/);
    await settled(full.page, 0);
    await shot(full.page, "waiting-full-frame");
    await noViolations(full);
    await full.page.close();
});

test("a stale state from the server: connection mark, no speaking or nomination marks", async () => {
    await overlay.publish(gameState({ rolesVisible: true }));
    const view = await openPage(overlay.url);
    const { page } = view;
    await drawn(page, () => document.querySelectorAll(".card.is-speaking").length === 1);
    const lost = contactLostState({ rolesVisible: true });
    lost.players[1].isSpeaking = true; // even if a stale state still says so
    await overlay.publish(lost);
    await drawn(page, () => document.querySelector(".stage.is-offline"));
    assert.equal(await page.locator(".card.is-speaking, .card.is-nominated, .card__target").count(), 0);
    assert.equal(await page.locator(".card .role").count(), 10, "roles received before the loss stay");
    await settled(page, 10);
    await shot(page, "game-stale");
    await noViolations(view);
    await page.close();
});

test("the page's own fail-safe when the server stops answering", async (t) => {
    for (const mode of ["hang", "refuse"]) {
        await t.test(mode, async () => {
            const own = await startOverlay({ directory: designFolder(), state: gameState({ rolesVisible: true }) });
            try {
                const view = await openPage(own.url);
                const { page } = view;
                await settled(page, 10);
                await drawn(page, () => document.querySelectorAll(".card.is-speaking").length === 1 && document.querySelectorAll(".card.is-nominated").length === 1);
                await own[mode]();
                const stoppedAt = Date.now();
                assert.equal(await page.locator(".stage.is-offline").count(), 0, "fresh data drawn as stale at once");
                await drawn(page, () => document.querySelector(".stage.is-offline"));
                // About three seconds after the last good answer; generous bounds, never a race.
                const after = Date.now() - stoppedAt;
                assert.ok(after >= 2500 && after <= 8000, `stale after ${after} ms`);
                assert.equal(await page.locator(".card").count(), 10, "the last good state is kept");
                assert.equal(await page.locator(".card.is-speaking, .card.is-nominated, .card__target").count(), 0);
                assert.equal(await page.locator(".card.is-dead").count(), 2);
                assert.equal(await page.locator(".card .role").count(), 10);
                await settled(page, 10);
                await shot(page, `game-failsafe-${mode}`);
                await noViolations(view);
                await page.close();
            } finally {
                await own.close();
            }
        });
    }
});

test("the design served with its core files alone: icons, system fonts, drawn waiting screen", async () => {
    const own = await startOverlay({ directory: designFolder({ coreOnly: true }), state: gameState({ rolesVisible: true, phase: "night" }) });
    try {
        const view = await openPage(own.url);
        await settled(view.page, 10);
        assert.equal(await view.page.locator(".card .role .role__icon").count(), 10, "icons need no asset file");
        await shot(view.page, "game-core-files-only");
        await noViolations(view);
        await own.publish(waitingState());
        await drawn(view.page, () => document.querySelector(".stage.screen-waiting"));
        await view.page.close();

        const full = await openPage(own.url.replace("?cardsOnly=1", ""));
        await drawn(full.page, () => document.querySelector(".stage.screen-waiting.is-full"));
        await drawn(full.page, () => document.querySelector("#waiting-image").dataset.src === "");
        assert.equal(await full.page.locator("#waiting-image.is-loaded").count(), 0);
        await settled(full.page, 0);
        await shot(full.page, "waiting-core-files-only");
        await noViolations(full);
        await full.page.close();
    } finally {
        await own.close();
    }
});

test("the violation check itself sees a blocked inline style", async () => {
    const view = await openPage(overlay.url);
    await view.page.evaluate(() => {
        const style = document.createElement("style");
        style.textContent = "body { color: red; }";
        document.head.appendChild(style);
    });
    await drawn(view.page, () => window.__violations.length > 0);
    await assert.rejects(noViolations(view));
    await view.page.close();
});
