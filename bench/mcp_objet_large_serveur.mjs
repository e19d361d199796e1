// Serveur MCP de la mesure mcp_objet_large, sur les flux standard : rend tels quels les résultats écrits
// d'avance dans <dossier> (liste.json pour tools/list, appel.json pour tools/call), pour que son propre
// travail pèse peu, et pareil pour les deux clients.
// Usage : node mcp_objet_large_serveur.mjs <dossier>
import fs from "node:fs";
import path from "node:path";
import readline from "node:readline";

const dossier = process.argv[2];
const liste = fs.readFileSync(path.join(dossier, "liste.json"), "utf8");
const appel = fs.readFileSync(path.join(dossier, "appel.json"), "utf8");
const repondre = (id, result) =>
  process.stdout.write(`{"jsonrpc":"2.0","id":${JSON.stringify(id)},"result":${result}}\n`);

for await (const ligne of readline.createInterface({ input: process.stdin })) {
  if (!ligne.trim()) continue;
  const m = JSON.parse(ligne);
  if (m.id === undefined || !m.method) continue;
  switch (m.method) {
    case "initialize":
      repondre(m.id, JSON.stringify({
        protocolVersion: m.params.protocolVersion,
        capabilities: { tools: {} },
        serverInfo: { name: "objet-large", version: "1" },
      }));
      break;
    case "ping":
      repondre(m.id, "{}");
      break;
    case "tools/list":
      repondre(m.id, liste);
      break;
    case "tools/call":
      repondre(m.id, appel);
      break;
    default:
      process.stdout.write(JSON.stringify({ jsonrpc: "2.0", id: m.id, error: { code: -32601, message: "inconnue" } }) + "\n");
  }
}
