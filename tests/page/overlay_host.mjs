// The program's own overlay server for the browser test, through the overlay_host test program
// (tests/server) that OVERLAY_HOST names. The handle: url, publish(state), hang() (connections are
// still accepted but never answered), refuse() (no more connections) and close().
import { spawn } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import readline from "node:readline";

// directory: a design folder; its four core files and the files directly inside its assets/ are served.
export async function startOverlay({ directory, state }) {
    const program = process.env.OVERLAY_HOST;
    if (!program) throw new Error("OVERLAY_HOST must name the overlay_host program of the build (tests/server)");
    const scratch = fs.mkdtempSync(path.join(os.tmpdir(), "page-host-"));
    const stateFile = path.join(scratch, "state.json");
    fs.writeFileSync(stateFile, JSON.stringify(state));
    const child = spawn(program, [directory, stateFile], { stdio: ["pipe", "pipe", "inherit"] });
    const lines = readline.createInterface({ input: child.stdout })[Symbol.asyncIterator]();
    const exited = new Promise((resolve) => child.once("exit", resolve));
    let stopped = false;

    async function nextLine(what) {
        const next = await Promise.race([lines.next(), exited.then((code) => ({ done: true, code }))]);
        if (next.done) throw new Error(`overlay_host ended while waiting for ${what}`);
        return next.value;
    }

    async function command(line) {
        child.stdin.write(`${line}\n`);
        const reply = await nextLine(line.split(" ")[0]);
        if (reply !== "ok") throw new Error(`overlay_host: ${reply}`);
    }

    const url = await nextLine("its address");
    return {
        url,
        publish: (next) => command(`publish-json ${JSON.stringify(next)}`),
        // A stopped process: the kernel still completes connections, nobody answers them.
        async hang() {
            stopped = true;
            child.kill("SIGSTOP");
        },
        refuse: () => command("stop"),
        async close() {
            if (stopped) child.kill("SIGCONT");
            child.stdin.end();
            const late = setTimeout(() => child.kill("SIGKILL"), 5000);
            await exited;
            clearTimeout(late);
            fs.rmSync(scratch, { recursive: true, force: true });
        },
    };
}
