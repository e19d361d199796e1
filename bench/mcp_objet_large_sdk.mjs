// Pair de la mesure mcp_objet_large : le client officiel (SDK TypeScript) et le serveur
// mcp_objet_large_serveur.mjs sur les flux standard. Se connecte une fois, puis par ligne lue sur son
// entrée : {"cas": "appel"} fait un tools/call « large » sur cette connexion ; {"cas": "liste"} ouvre
// une connexion neuve (lancement du serveur, initialize) et fait son tools/list. Répond par la durée
// (secondes) de ce travail, sur une ligne ; la fermeture de la connexion neuve n'est pas comptée.
// Usage : node mcp_objet_large_sdk.mjs <node_modules> <node> <serveur> <dossier>
import { pathToFileURL } from "node:url";
import path from "node:path";
import readline from "node:readline";

const [modules, node, serveur, dossier] = process.argv.slice(2);
const sdk = (p) => import(pathToFileURL(path.join(modules, "@modelcontextprotocol/sdk/dist/esm", p)).href);
const { Client } = await sdk("client/index.js");
const { StdioClientTransport } = await sdk("client/stdio.js");
const connecter = async () => {
  const client = new Client({ name: "velmora-bench", version: "1" });
  await client.connect(new StdioClientTransport({ command: node, args: [serveur, dossier], stderr: "ignore" }));
  return client;
};
const options = { timeout: 300000 };
const tenu = await connecter();
console.log("pret");
for await (const ligne of readline.createInterface({ input: process.stdin })) {
  const { cas } = JSON.parse(ligne);
  const t = process.hrtime.bigint();
  if (cas === "appel") {
    const r = await tenu.callTool({ name: "large", arguments: {} }, undefined, options);
    if (!r.structuredContent) throw new Error("réponse sans structuredContent");
    console.log(Number(process.hrtime.bigint() - t) / 1e9);
  } else {
    const client = await connecter();
    const r = await client.listTools(undefined, options);
    const d = Number(process.hrtime.bigint() - t) / 1e9;
    if (r.tools.length !== 1) throw new Error("liste inattendue");
    await client.close();
    console.log(d);
  }
}
await tenu.close();
