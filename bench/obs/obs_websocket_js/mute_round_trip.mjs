// GetInputMute round trips with obs-websocket-js (JSON encoding, like the program), for comparison
// with obs_bench. Environment: LUMAREST_OBS_PORT, LUMAREST_OBS_PASSWORD, LUMAREST_OBS_INPUT.
import OBSWebSocket from 'obs-websocket-js';

const port = process.env.LUMAREST_OBS_PORT;
const password = process.env.LUMAREST_OBS_PASSWORD;
const inputName = process.env.LUMAREST_OBS_INPUT;
const requests = Number(process.env.LUMAREST_OBS_REQUESTS ?? 1000);

const obs = new OBSWebSocket();
await obs.connect(`ws://127.0.0.1:${port}`, password, { rpcVersion: 1, eventSubscriptions: 0 });
for (let i = 0; i < 50; ++i) await obs.call('GetInputMute', { inputName });

const samples = [];
for (let i = 0; i < requests; ++i) {
    const start = process.hrtime.bigint();
    await obs.call('GetInputMute', { inputName });
    samples.push(Number(process.hrtime.bigint() - start) / 1000);
}
samples.sort((a, b) => a - b);
const at = (q) => samples[Math.min(samples.length - 1, Math.ceil(q * samples.length) - 1)];
console.log(JSON.stringify({
    client: 'obs-websocket-js 5.0.8',
    requests,
    median_us: Number(at(0.5).toFixed(1)),
    p99_us: Number(at(0.99).toFixed(1)),
}));
await obs.disconnect();
