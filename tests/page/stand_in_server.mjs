// A small stand-in for the program's overlay server, used when the real host program is not built:
// the same capability path, `state`, fixed headers (with the Content-Security-Policy), HTTP/1.0
// replies ended by closing. States are published and the server can be made to stop answering.
import net from "node:net";
import crypto from "node:crypto";
import fs from "node:fs";
import path from "node:path";

const CORE = ["index.html", "graphic.js", "graphic.css", "card-model.mjs"];
const MIME = {
    ".html": "text/html; charset=utf-8",
    ".js": "application/javascript",
    ".mjs": "application/javascript",
    ".css": "text/css",
    ".woff2": "font/woff2",
    ".png": "image/png",
    ".jpg": "image/jpeg",
    ".webp": "image/webp",
    ".svg": "image/svg+xml",
};
const CSP = "default-src 'self'; script-src 'self'; style-src 'self'; connect-src 'self'; img-src 'self' https:; object-src 'none'; frame-ancestors 'none'";
const REASONS = { 200: "OK", 403: "Forbidden", 404: "Not Found", 405: "Method Not Allowed", 501: "Not Implemented" };

export function designFiles(directory, withAssets) {
    const names = [...CORE];
    const assets = path.join(directory, "assets");
    if (withAssets && fs.existsSync(assets)) {
        for (const name of fs.readdirSync(assets).sort()) names.push(`assets/${name}`);
    }
    return new Map(names.map((name) => [name, fs.readFileSync(path.join(directory, name))]));
}

export async function startStandInServer({ directory, withAssets = false, state, revision = "bundled" }) {
    const capability = crypto.randomBytes(24).toString("base64url");
    const files = designFiles(directory, withAssets);
    let current = Buffer.from(JSON.stringify(state));
    let answering = true;
    const held = new Set();

    function reply(socket, status, type, body) {
        const head =
            `HTTP/1.0 ${status} ${REASONS[status]}\r\n` +
            `Content-Type: ${type}\r\nCache-Control: no-store\r\nX-Content-Type-Options: nosniff\r\n` +
            `Content-Security-Policy: ${CSP}\r\n\r\n`;
        socket.end(Buffer.concat([Buffer.from(head, "latin1"), body]));
    }

    function answer(socket, head) {
        const [method, target] = head.split("\r\n")[0].split(" ");
        const json = (status) => reply(socket, status, "application/json", Buffer.from("{}"));
        if (method === "POST") return json(405);
        if (method !== "GET") return socket.end("HTTP/1.0 501 Not Implemented\r\n\r\n");
        const pathPart = target.split(/[?#]/)[0];
        const prefix = `/${capability}/`;
        if (!pathPart.startsWith(prefix)) return json(403);
        const rest = pathPart.slice(prefix.length);
        const slash = rest.indexOf("/");
        const rev = slash < 0 ? rest : rest.slice(0, slash);
        const name = slash < 0 ? "" : rest.slice(slash + 1);
        if (rev !== revision) return json(404);
        if (name === "state") return reply(socket, 200, "application/json", current);
        const file = files.get(name);
        if (!file) return json(404);
        return reply(socket, 200, MIME[path.extname(name)], file);
    }

    const server = net.createServer((socket) => {
        let buffer = "";
        socket.on("error", () => {});
        socket.on("data", (chunk) => {
            buffer += chunk.toString("latin1");
            if (!buffer.includes("\r\n\r\n")) return;
            socket.removeAllListeners("data");
            if (answering) answer(socket, buffer);
            else held.add(socket);
        });
    });
    await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
    const port = server.address().port;

    return {
        url: `http://127.0.0.1:${port}/${capability}/${revision}/index.html?cardsOnly=1`,
        publish(next) {
            current = Buffer.from(JSON.stringify(next));
        },
        // Accepts connections but never answers them, like a server whose program hangs.
        stopAnswering() {
            answering = false;
        },
        async close() {
            for (const socket of held) socket.destroy();
            await new Promise((resolve) => server.close(resolve));
        },
    };
}
