// The overlay server that the browser test loads the page from.
import { startStandInServer } from "./stand_in_server.mjs";

export async function startOverlay(options) {
    return startStandInServer(options);
}
