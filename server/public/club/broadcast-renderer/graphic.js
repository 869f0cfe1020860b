// Draws the overlay from the public overlay state at "state". Every drawing is a function of the last
// good answer and its age alone (OBS pauses hidden browser sources, so no meaning lives in timers):
// the poll keeps that answer current, and an answer older than STALE_AFTER_MS is drawn as stale.
import { pageModel, NAME_SIZES_PX, POLL_INTERVAL_MS, REQUEST_TIMEOUT_MS, STALE_AFTER_MS, SEAT_LIMIT } from "./card-model.mjs";

const SVG = "http://www.w3.org/2000/svg";
const STAGE_WIDTH = 1920;
const STAGE_HEIGHT = 1080;

const stage = document.getElementById("stage");
const cardsOnly = new URLSearchParams(location.search).get("cardsOnly") === "1";
const failedImages = new Set();

let lastGood = null;
let lastGoodAt = -Infinity;

function element(tag, className, parent) {
    const node = document.createElement(tag);
    if (className) node.className = className;
    if (parent) parent.appendChild(node);
    return node;
}

function setText(node, value) {
    if (node.textContent !== value) node.textContent = value;
}

function setProperty(node, name, value) {
    if (value === null) node.style.removeProperty(name);
    else if (node.style.getPropertyValue(name) !== value) node.style.setProperty(name, value);
}

// Loads an image once per address; a failed address is not asked for again, and the element falls
// back to what lies under it (initials, or the drawn waiting art).
function showImage(img, url, onState) {
    const wanted = url && !failedImages.has(url) ? url : null;
    if (img.dataset.src === (wanted || "")) return;
    img.dataset.src = wanted || "";
    onState(false);
    if (!wanted) {
        img.removeAttribute("src");
        return;
    }
    img.onload = () => {
        if (img.dataset.src === wanted) onState(true);
    };
    img.onerror = () => {
        failedImages.add(wanted);
        if (img.dataset.src === wanted) {
            img.dataset.src = "";
            img.removeAttribute("src");
            onState(false);
        }
    };
    img.src = wanted;
}

function fitStage() {
    const scale = Math.min(window.innerWidth / STAGE_WIDTH, window.innerHeight / STAGE_HEIGHT);
    const x = (window.innerWidth - STAGE_WIDTH * scale) / 2;
    const y = (window.innerHeight - STAGE_HEIGHT * scale) / 2;
    stage.style.transform = `translate(${x}px, ${y}px) scale(${scale})`;
}

function buildDots(container, count, delayStep) {
    for (let i = 0; i < count; i += 1) {
        const dot = element("i", "", container);
        dot.style.animationDelay = `${i * delayStep}ms`;
    }
}

function buildEmblem(container) {
    for (let i = 0; i < SEAT_LIMIT; i += 1) {
        const angle = (i / SEAT_LIMIT) * Math.PI * 2 - Math.PI / 2;
        const dot = element("i", "", container);
        dot.style.transform = `translate(${Math.cos(angle) * 110}px, ${Math.sin(angle) * 110}px)`;
        dot.style.animationDelay = `${i * 500}ms`;
    }
}

function createCard() {
    const root = element("article", "card");
    const frame = element("div", "card__frame", root);
    const photo = element("div", "card__photo", frame);
    const initials = element("span", "card__initials", photo);
    const avatar = element("img", "card__avatar", photo);
    avatar.alt = "";
    avatar.decoding = "async";
    const exit = element("p", "card__exit", frame);
    const seat = element("span", "card__seat", frame);
    const voice = element("span", "card__voice", frame);
    buildDots(voice, 3, 0);
    const body = element("div", "card__body", frame);
    const name = element("p", "card__name", body);
    const meta = element("div", "card__meta", body);
    const fouls = element("span", "fouls", frame);
    const pips = [];
    const nomination = element("p", "card__nomination", root);
    element("span", "nomination__label", nomination);
    const nominators = element("span", "nomination__by", nomination);
    return { root, frame, photo, initials, avatar, exit, seat, voice, body, name, meta, fouls, pips, nomination, nominators, role: null, rolebar: null, target: null, foulsMore: null };
}

function roleBadge(role) {
    const badge = element("span", "role");
    if (role.icon) {
        const icon = document.createElementNS(SVG, "svg");
        icon.setAttribute("class", "role__icon");
        icon.setAttribute("viewBox", "0 0 24 24");
        icon.setAttribute("aria-hidden", "true");
        const path = document.createElementNS(SVG, "path");
        path.setAttribute("d", role.icon);
        icon.appendChild(path);
        badge.appendChild(icon);
    }
    element("span", "role__label", badge).textContent = role.label;
    return badge;
}

// Role marks exist in the DOM only while a role is shown: a hidden role leaves no trace to read.
function drawRole(card, role) {
    const signature = role ? `${role.key}|${role.label}|${role.color}|${role.outline}|${role.icon ? 1 : 0}` : "";
    if ((card.role ? card.role.dataset.signature : "") === signature) return;
    if (card.role) card.role.remove();
    if (card.rolebar) card.rolebar.remove();
    card.role = null;
    card.rolebar = null;
    setProperty(card.root, "--role-color", role ? role.color : null);
    setProperty(card.root, "--role-ink", role ? role.ink : null);
    setProperty(card.root, "--role-outline", role && role.outline ? role.outline : null);
    card.root.classList.toggle("has-role-outline", Boolean(role && role.outline));
    if (!role) return;
    card.role = roleBadge(role);
    card.role.dataset.signature = signature;
    card.meta.appendChild(card.role);
    card.rolebar = element("span", "card__rolebar", card.frame);
}

function drawFouls(card, fouls) {
    while (card.pips.length < fouls.pips.length) card.pips.push(element("i", "", card.fouls));
    fouls.pips.forEach((on, i) => card.pips[i].classList.toggle("is-on", on));
    card.fouls.classList.toggle("has-fouls", fouls.count > 0);
    card.fouls.classList.toggle("is-warning", fouls.warning);
    if (fouls.extra && !card.foulsMore) card.foulsMore = element("span", "fouls__more", card.fouls);
    if (!fouls.extra && card.foulsMore) {
        card.foulsMore.remove();
        card.foulsMore = null;
    }
    if (card.foulsMore) setText(card.foulsMore, String(fouls.count));
}

function drawTarget(card, seat) {
    if (seat === null) {
        if (card.target) card.target.remove();
        card.target = null;
        return;
    }
    if (!card.target) card.target = element("span", "card__target", card.frame);
    setText(card.target, `→ ${seat}`);
}

// Each nominator as a seat mark and a name; drawn anew only when the list changes.
function drawNomination(card, nomination) {
    setText(card.nomination.firstChild, nomination.label);
    const signature = JSON.stringify([nomination.by, nomination.more]);
    if (card.nominators.dataset.signature === signature) return;
    card.nominators.dataset.signature = signature;
    card.nominators.textContent = "";
    for (const nominator of nomination.by) {
        const item = element("span", "nominator", card.nominators);
        if (nominator.seat) element("b", "nominator__seat", item).textContent = nominator.seat;
        element("span", "nominator__name", item).textContent = nominator.name;
    }
    if (nomination.more > 0) element("span", "nominator nominator--more", card.nominators).textContent = `и ещё ${nomination.more}`;
}

function drawCard(card, model) {
    const root = card.root;
    setText(card.seat, model.seat);
    setText(card.name, model.name);
    setText(card.initials, model.initials);
    setProperty(root, "--hue", String(model.hue));
    showImage(card.avatar, model.avatar, (loaded) => root.classList.toggle("has-avatar", loaded));
    root.classList.toggle("is-dead", !model.alive);
    root.classList.toggle("is-speaking", model.speaking);
    root.classList.toggle("is-nominated", model.nominated);
    setText(card.exit, model.exit ? model.exit.label : "");
    if (model.nomination) drawNomination(card, model.nomination);
    drawRole(card, model.role);
    drawFouls(card, model.fouls);
    drawTarget(card, model.nominatedSeat);
}

const cardsNode = document.getElementById("cards");
const cards = [];

function drawCards(models) {
    while (cards.length > models.length) cards.pop().root.remove();
    while (cards.length < models.length) {
        const card = createCard();
        card.root.style.setProperty("--enter-delay", `${cards.length * 40}ms`);
        cards.push(card);
        cardsNode.appendChild(card.root);
        void card.root.offsetWidth;
        card.root.classList.add("is-shown");
    }
    models.forEach((model, i) => drawCard(cards[i], model));
    fitNames();
}

function overflows(node) {
    return node.scrollWidth > node.clientWidth || node.scrollHeight > node.clientHeight;
}

// One name size for the whole row: the largest at which every name fits its two lines, broken only
// between words. A name that does not fit even at the smallest size is broken inside a word, which
// keeps it whole; only one that still does not fit ends in an ellipsis. Measured again only when the
// names or the fonts change.
let fittedNames = null;
function fitNames(force = false) {
    const names = cards.map((card) => card.name);
    const signature = names.map((node) => node.textContent).join("\n");
    if (!force && signature === fittedNames) return;
    fittedNames = signature;
    for (const node of names) node.classList.remove("is-broken", "is-clamped", "is-single");
    // Whole pixels, so that the box measures without rounding; the padding holds the glyphs' ascent
    // and descent where they reach beyond a line (accents above capitals, descenders, emoji).
    const setSize = (px) => {
        cardsNode.style.setProperty("--name-size", `${px}px`);
        cardsNode.style.setProperty("--name-line", `${Math.ceil(px * 1.15)}px`);
        cardsNode.style.setProperty("--name-pad", `${Math.ceil(px * 0.12)}px`);
    };
    let size = NAME_SIZES_PX[NAME_SIZES_PX.length - 1];
    for (const candidate of NAME_SIZES_PX) {
        setSize(candidate);
        if (!names.some(overflows)) {
            size = candidate;
            break;
        }
    }
    setSize(size);
    for (const node of names) {
        if (overflows(node)) node.classList.add("is-broken");
        if (overflows(node)) node.classList.add("is-clamped");
        // One line of two: centred in its box, so that the row reads as one.
        else if (node.scrollHeight < 0.75 * node.clientHeight) node.classList.add("is-single");
    }
}

const strip = document.getElementById("strip");
const stripTitle = document.getElementById("strip-title");
const phase = document.getElementById("phase");
const phaseLabel = document.getElementById("phase-label");
const waitingTitle = document.getElementById("waiting-title");
const waitingImage = document.getElementById("waiting-image");

function draw(model) {
    setProperty(document.documentElement, "--accent", model.accent);
    setProperty(document.documentElement, "--accent-ink", model.accentInk);
    setProperty(document.documentElement, "--card-bg", model.cardBackground);
    setProperty(document.documentElement, "--card-ink", model.cardInk);
    setProperty(document.documentElement, "--card-muted", model.cardMutedInk);
    setProperty(document.documentElement, "--nomination", model.nomination.color);
    setProperty(document.documentElement, "--nomination-ink", model.nomination.ink);
    setProperty(document.documentElement, "--nomination-outline", model.nomination.outline);
    stage.classList.toggle("nomination-outlined", model.nomination.outline !== null);
    stage.classList.toggle("is-full", !model.cardsOnly);
    for (const screen of ["game", "waiting", "idle"]) stage.classList.toggle(`screen-${screen}`, model.screen === screen);
    stage.classList.toggle("is-offline", model.connectionLost);
    stage.classList.toggle("roles-visible", model.rolesVisible);

    setText(stripTitle, model.title);
    setText(phaseLabel, model.phase ? model.phase.label : "");
    const phaseClass = `phase${model.phase ? ` kind-${model.phase.kind}` : " is-empty"}`;
    if (phase.className !== phaseClass) phase.className = phaseClass;
    strip.classList.toggle("is-empty", !model.title && !model.phase);
    drawCards(model.cards);

    setText(waitingTitle, model.title);
    showImage(waitingImage, model.cardsOnly ? null : model.waitingImage, (loaded) => waitingImage.classList.toggle("is-loaded", loaded));
}

function render() {
    const offline = performance.now() - lastGoodAt > STALE_AFTER_MS;
    draw(pageModel(lastGood, { cardsOnly, origin: location.origin, offline }));
}

async function fetchState() {
    const controller = new AbortController();
    const timer = setTimeout(() => controller.abort(), REQUEST_TIMEOUT_MS);
    try {
        const response = await fetch("state", { cache: "no-store", credentials: "omit", signal: controller.signal });
        if (!response.ok) return;
        const state = await response.json();
        if (state === null || typeof state !== "object" || Array.isArray(state)) return;
        lastGood = state;
        lastGoodAt = performance.now();
    } catch {
        // Unreachable, timed out or not JSON: the last good state stays and ages.
    } finally {
        clearTimeout(timer);
    }
}

async function poll() {
    await fetchState();
    render();
    setTimeout(poll, POLL_INTERVAL_MS);
}

// Also drawn between answers, so a request that hangs still turns the view stale on time. After a
// long gap (OBS paused the hidden source) the next answer is drawn first, not the aged state.
let lastTickAt = -Infinity;
function tick() {
    const now = performance.now();
    const resumed = now - lastTickAt > 4 * POLL_INTERVAL_MS;
    lastTickAt = now;
    if (!resumed && lastGoodAt > -Infinity) render();
    setTimeout(tick, POLL_INTERVAL_MS);
}

buildDots(document.getElementById("waiting-dots"), SEAT_LIMIT, 500);
buildEmblem(document.getElementById("waiting-emblem"));
fitStage();
window.addEventListener("resize", fitStage);
// A web font that arrives after the first drawing changes every name's width.
document.fonts.addEventListener("loadingdone", () => fitNames(true));
poll();
tick();
