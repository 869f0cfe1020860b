// The built-in design's files: the design file rules, a real waiting picture, no file the page does not use,
// a page that needs no inline code under the server's policy, and nothing newer than the Chromium 103 of OBS 28–30.
import { test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import zlib from "node:zlib";
import { fileURLToPath } from "node:url";

const here = path.dirname(fileURLToPath(import.meta.url));
const design = path.resolve(here, "../../server/public/club/broadcast-renderer");
const CORE = ["index.html", "graphic.js", "graphic.css", "card-model.mjs"];
const ASSET = /^assets\/[a-z0-9][a-z0-9._-]{0,80}\.(woff2|png|jpg|webp|svg)$/;
const MAX_EXPANDED = 8388608;
const MAX_ZIP = 2097152;
const read = (name) => fs.readFileSync(path.join(design, name), "utf8");

function filesOf(folder, prefix = "") {
    return fs.readdirSync(folder, { withFileTypes: true }).flatMap((entry) => {
        const name = prefix + entry.name;
        return entry.isDirectory() ? filesOf(path.join(folder, entry.name), `${name}/`) : [name];
    });
}

test("the file set obeys the design rules and packs well under the package limit", () => {
    const names = filesOf(design);
    for (const name of CORE) assert.ok(names.includes(name), `missing ${name}`);
    for (const name of names) assert.ok(CORE.includes(name) || ASSET.test(name), `not a design file name: ${name}`);
    assert.ok(names.length <= 32, `${names.length} files`);
    const contents = names.map((name) => fs.readFileSync(path.join(design, name)));
    const total = contents.reduce((sum, bytes) => sum + bytes.length, 0);
    assert.ok(total <= MAX_EXPANDED, `${total} bytes`);
    // Deflated entries plus generous room for ZIP headers must fit the package archive limit.
    const packed = contents.reduce((sum, bytes) => sum + zlib.deflateRawSync(bytes).length + 200, 0);
    assert.ok(packed < MAX_ZIP * 0.75, `about ${packed} bytes packed`);
    for (const name of CORE) new TextDecoder("utf-8", { fatal: true }).decode(fs.readFileSync(path.join(design, name)));
});

test("the waiting picture is a real 1920 × 1080 JPEG", () => {
    const jpeg = fs.readFileSync(path.join(design, "assets/waiting-fallback.jpg"));
    assert.deepEqual([...jpeg.subarray(0, 3)], [0xff, 0xd8, 0xff]);
    assert.ok(jpeg.length < 1024 * 1024, `${jpeg.length} bytes`);
    let offset = 2;
    let size = null;
    while (offset + 9 < jpeg.length && size === null) {
        assert.equal(jpeg[offset], 0xff, `marker expected at ${offset}`);
        const marker = jpeg[offset + 1];
        if (marker >= 0xc0 && marker <= 0xcf && ![0xc4, 0xc8, 0xcc].includes(marker)) {
            size = [jpeg.readUInt16BE(offset + 7), jpeg.readUInt16BE(offset + 5)];
        }
        offset += 2 + jpeg.readUInt16BE(offset + 2);
    }
    assert.deepEqual(size, [1920, 1080]);
});

test("every file the stylesheet names exists, and the fonts are WOFF2", () => {
    const urls = [...read("graphic.css").matchAll(/url\("([^"]+)"\)/g)].map((m) => m[1]);
    assert.ok(urls.length >= 2);
    for (const url of urls) {
        assert.ok(ASSET.test(url), url);
        const bytes = fs.readFileSync(path.join(design, url));
        if (url.endsWith(".woff2")) assert.equal(bytes.subarray(0, 4).toString("latin1"), "wOF2", url);
    }
});

test("every asset is one the page uses: the package ships no dead file", () => {
    const core = CORE.map(read).join("\n");
    const assets = filesOf(design).filter((name) => !CORE.includes(name));
    assert.ok(assets.length > 0);
    for (const name of assets) assert.ok(core.includes(`"${name}"`), `${name} is not named by the page`);
});

test("the page has no inline script, style or handler", () => {
    const html = read("index.html");
    const scripts = [...html.matchAll(/<script\b([^>]*)>([\s\S]*?)<\/script>/gi)];
    assert.deepEqual(scripts.map((m) => [m[1].trim(), m[2].trim()]), [['type="module" src="graphic.js"', ""]]);
    assert.doesNotMatch(html, /<style\b/i);
    assert.doesNotMatch(html, /\sstyle\s*=/i);
    assert.doesNotMatch(html, /\son[a-z]+\s*=/i);
    assert.doesNotMatch(html, /javascript:/i);
    assert.match(read("graphic.js"), /from "\.\/card-model\.mjs"/);
});

// A style rule whose block opens another block is CSS nesting (Chromium 112+).
function nestedRules(css) {
    const stack = [];
    const found = [];
    let selector = "";
    for (const ch of css.replace(/\/\*[\s\S]*?\*\//g, "")) {
        if (ch === "{") {
            const head = selector.trim();
            if (stack.length && stack[stack.length - 1] === "rule") found.push(head);
            stack.push(/^@(media|supports|layer)\b/.test(head) ? "group" : /^@keyframes\b/.test(head) ? "frames" : stack[stack.length - 1] === "frames" ? "frame" : head.startsWith("@") ? "at" : "rule");
            selector = "";
        } else if (ch === "}") {
            stack.pop();
            selector = "";
        } else if (ch === ";") {
            selector = "";
        } else {
            selector += ch;
        }
    }
    return found;
}

test("nothing newer than Chromium 103", () => {
    const css = read("graphic.css").replace(/\/\*[\s\S]*?\*\//g, "");
    assert.deepEqual(nestedRules(css), []);
    assert.deepEqual(nestedRules(".a { color: red; .b { color: blue; } }"), [".b"], "the nesting check itself");
    const cssFeatures = [
        [/:has\(/, ":has()"],
        [/@container\b|container-type/, "container queries"],
        [/color-mix\(/, "color-mix()"],
        [/(^|[{;\s])(translate|rotate|scale)\s*:/m, "individual transform properties"],
        [/(^|[{;\s])mask(-image)?\s*:/m, "unprefixed mask"],
        [/text-wrap\s*:/, "text-wrap"],
        [/\d(dvh|svh|lvh|dvw|svw|lvw|lh|rlh|cqw|cqh)\b/, "new viewport or line units"],
        [/@scope\b|@starting-style\b|subgrid|linear\(/, "newer at-rules and functions"],
    ];
    for (const [pattern, feature] of cssFeatures) assert.doesNotMatch(css, pattern, feature);

    const js = read("graphic.js") + read("card-model.mjs");
    const jsFeatures = [
        /\.(toSorted|toReversed|toSpliced|findLastIndex|isWellFormed)\(/,
        /\b(Object|Map)\.groupBy\b/,
        /\bArray\.fromAsync\b/,
        /\bAbortSignal\.(timeout|any)\b/,
        /\bPromise\.withResolvers\b/,
        /\bimport\.meta\.resolve\b/,
        /\.(union|intersection|symmetricDifference)\(/,
    ];
    for (const pattern of jsFeatures) assert.doesNotMatch(js, pattern);
});
