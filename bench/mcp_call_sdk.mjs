// Pair des mesures mcp_call : le client officiel (SDK TypeScript) se connecte une fois, puis fait une
// série d'appels tools/call par ligne lue sur son entrée, et répond par la durée moyenne d'un appel de
// la série (secondes), sur une ligne.
// Usage : node mcp_call_sdk.mjs <node_modules> stdio <node> <server-everything> | http <url http ou https>
// Ligne reçue : {"n": appels, "outil": nom, "arguments": {…}} ; l'outil « echo » reçoit « bonjour <i> ».
import { pathToFileURL } from "node:url";
import path from "node:path";
import readline from "node:readline";

const [modules, mode, a, b] = process.argv.slice(2);
const sdk = (p) => import(pathToFileURL(path.join(modules, "@modelcontextprotocol/sdk/dist/esm", p)).href);
const { Client } = await sdk("client/index.js");
const client = new Client({ name: "velmora-bench", version: "1" });
let transport;
if (mode === "stdio") {
  const { StdioClientTransport } = await sdk("client/stdio.js");
  transport = new StdioClientTransport({ command: a, args: [b, "stdio"], stderr: "ignore" });
} else {
  const { StreamableHTTPClientTransport } = await sdk("client/streamableHttp.js");
  transport = new StreamableHTTPClientTransport(new URL(a));
}
await client.connect(transport);
console.log("pret");
const options = { timeout: 300000 };
for await (const ligne of readline.createInterface({ input: process.stdin })) {
  const { n, outil, arguments: args } = JSON.parse(ligne);
  const t = process.hrtime.bigint();
  for (let i = 0; i < n; i++) {
    const r = await client.callTool(
      { name: outil, arguments: outil === "echo" ? { message: "bonjour " + i } : args },
      undefined,
      options,
    );
    if (!r.content || r.content.length === 0) throw new Error("réponse vide");
  }
  console.log(Number(process.hrtime.bigint() - t) / 1e9 / n);
}
await client.close();
