// Pair de la mesure mcp_call : le client officiel (SDK TypeScript) fait les mêmes appels tools/call
// « echo » que Velmora, et imprime la durée médiane d'un aller-retour en secondes.
// Usage : node mcp_call_sdk.mjs <node_modules> stdio <node> <server-everything> | http <url http ou https>
//         [appels par série] [séries]
import { pathToFileURL } from "node:url";
import path from "node:path";

const [modules, mode, a, b] = process.argv.slice(2);
const sdk = (p) => import(pathToFileURL(path.join(modules, "@modelcontextprotocol/sdk/dist/esm", p)).href);
const { Client } = await sdk("client/index.js");
const client = new Client({ name: "velmora-bench", version: "1" });
let transport;
let n, series;
if (mode === "stdio") {
  const { StdioClientTransport } = await sdk("client/stdio.js");
  transport = new StdioClientTransport({ command: a, args: [b, "stdio"], stderr: "ignore" });
  n = Number(process.argv[6] || 200);
  series = Number(process.argv[7] || 7);
} else {
  const { StreamableHTTPClientTransport } = await sdk("client/streamableHttp.js");
  transport = new StreamableHTTPClientTransport(new URL(a));
  n = Number(process.argv[5] || 200);
  series = Number(process.argv[6] || 7);
}
await client.connect(transport);
const serie = async () => {
  const t = process.hrtime.bigint();
  for (let i = 0; i < n; i++) await client.callTool({ name: "echo", arguments: { message: "bonjour " + i } });
  return Number(process.hrtime.bigint() - t) / 1e9 / n;
};
await serie();
const durees = [];
for (let i = 0; i < series; i++) durees.push(await serie());
durees.sort((x, y) => x - y);
console.log(durees[Math.floor(durees.length / 2)]);
await client.close();
