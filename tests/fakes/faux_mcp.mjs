// Faux serveur MCP sur les flux standard, pour ce que les serveurs de référence ne montrent pas.
// Mode (premier argument) : normal, muet (ne répond jamais), sortie (part aussitôt avec le code 3),
// init_erreur (refuse initialize), version (version de protocole inconnue), bavard (écrit sur son
// erreur standard, et change le mode du terminal de son erreur standard en partant s'il en est un),
// tetu (ignore la fin de son entrée et SIGTERM), periodique (écrit « bavard N » sur son erreur standard
// toutes les 250 ms), tard (écrit « ligne tardive » sur son erreur standard une fois que le fichier donné
// en second argument existe), deluge (une fois initialize répondu, écrit sans pause des lignes qui ne
// sont pas du JSON, en répondant toujours), deluge_muet (de même, sans plus rien répondre),
// deluge_erreurs (de même sur son erreur standard), schema_profond (liste un outil dont le schéma est
// imbriqué sur 1001 niveaux), http (voir faux_mcp_http.mjs).
import fs from "node:fs";
import readline from "node:readline";
import { execSync } from "node:child_process";

const mode = process.argv[2] || "normal";
if (mode === "sortie") process.exit(3);
if (mode === "http") {
  await import("./faux_mcp_http.mjs");
} else {

const envoyer = (m) => process.stdout.write(JSON.stringify(m) + "\n");
const attentes = new Map();

const outils = [
  { name: "lent", description: "Attend `ms` millisecondes", inputSchema: { type: "object", properties: { ms: { type: "integer" } } } },
  { name: "plante", description: "Meurt au milieu de l'appel", inputSchema: { type: "object" } },
  { name: "bruit", description: "", inputSchema: { type: "object", properties: {} } },
  { name: "defs", description: "  Schéma avec defs  ", inputSchema: { type: "object", properties: { a: { $ref: "#/defs/A" } }, defs: { A: { type: "string" } } } },
  { name: "env", inputSchema: {} },
  { name: "cwd" },
  { name: "args" },
  { name: "ping_serveur", description: "Envoie une requête ping au client" },
  { name: "echo_args", description: "Rend ses arguments" },
];
// Appelables sans être listés (la liste reste celle que comptent les autres tests) : petit_enfant (lance
// un petit-enfant qui garde la sortie, puis meurt avec le code 5), gros (rend `octets` fois « x »),
// sans_fin (commence sa réponse puis écrit des « x » sans fin, sans jamais finir la ligne), deluge
// (commence l'inondation de sa sortie, puis répond), profond (un message imbriqué sur `niveaux` niveaux,
// 100 000 par défaut, de la `forme` donnée : « reponse » (sa réponse), « sans_id » (une réponse sans
// identifiant), « notification » (une notification, puis sa réponse), « journal » (des lignes de journal
// et un faux tableau sans fin, puis sa réponse)).

// Des lignes qui ne sont pas du JSON, écrites aussi vite que le lecteur les prend ; les réponses passent
// entre deux blocs, lignes entières.
const DECHETS = Buffer.from("garbage line not json\n".repeat(3000));
function inonder(flux) {
  const encore = () => {
    if (flux.write(DECHETS)) setImmediate(encore);
    else flux.once("drain", encore);
  };
  encore();
}
const imbrique = (n) => "[".repeat(n) + "]".repeat(n);

const texte = (t) => ({ content: [{ type: "text", text: t }] });

async function appel(id, p) {
  const a = p.arguments || {};
  switch (p.name) {
    case "lent":
      // `marque` : fichier créé à la réception ; `liberation` : la réponse attend que ce fichier existe.
      if (a.marque) fs.writeFileSync(a.marque, "");
      if (a.liberation) {
        const t = setInterval(() => {
          if (!fs.existsSync(a.liberation)) return;
          clearInterval(t);
          envoyer({ jsonrpc: "2.0", id, result: texte("libéré") });
        }, 5);
        return;
      }
      setTimeout(() => envoyer({ jsonrpc: "2.0", id, result: texte("fini après " + a.ms) }), a.ms || 0);
      return;
    case "plante":
      process.exit(7);
    case "bruit":
      process.stdout.write("ceci n'est pas du JSON\n");
      process.stdout.write("{\"jsonrpc\": \"2.0\", \"id\": 99999, \"result\": {}}\n");
      envoyer({ jsonrpc: "2.0", id, result: "n'importe quoi" });
      return;
    case "env":
      envoyer({ jsonrpc: "2.0", id, result: texte(JSON.stringify(process.env)) });
      return;
    case "cwd":
      envoyer({ jsonrpc: "2.0", id, result: texte(process.cwd()) });
      return;
    case "args":
      envoyer({ jsonrpc: "2.0", id, result: texte(JSON.stringify(process.argv.slice(3))) });
      return;
    case "petit_enfant":
      // Le petit-enfant hérite de la sortie standard et la garde ouverte après la mort du serveur.
      (await import("node:child_process")).spawn("sleep", [String(a.duree || 300)], { stdio: ["ignore", "inherit", "ignore"] });
      setTimeout(() => process.exit(5), 50);
      return;
    case "gros":
      envoyer({ jsonrpc: "2.0", id, result: texte("x".repeat(a.octets || 0)) });
      return;
    case "sans_fin": {
      process.stdout.write(`{"jsonrpc": "2.0", "id": ${id}, "result": {"content": [{"type": "text", "text": "`);
      const bloc = Buffer.alloc(1 << 20, "x");
      const ecrire = () => {
        while (process.stdout.write(bloc)) {}
        process.stdout.once("drain", ecrire);
      };
      ecrire();
      return;
    }
    case "deluge":
      inonder(process.stdout);
      envoyer({ jsonrpc: "2.0", id, result: texte("inondation") });
      return;
    case "profond": {
      const n = a.niveaux || 100000;
      const ligne = (corps) => process.stdout.write(corps + "\n");
      switch (a.forme) {
        case "reponse":
          return ligne(`{"jsonrpc": "2.0", "id": ${id}, "result": {"content": ${imbrique(n)}}}`);
        case "sans_id":
          return ligne(`{"jsonrpc": "2.0", "result": ${imbrique(n)}}`);
        case "notification":
          ligne(`{"jsonrpc": "2.0", "method": "notifications/message", "params": {"data": ${imbrique(n)}}}`);
          break;
        case "journal":
          ligne("[INFO] appel reçu");
          ligne("[".repeat(n) + " pas du JSON");
          ligne(`{"id": ${id}, ` + imbrique(n));
          break;
      }
      envoyer({ jsonrpc: "2.0", id, result: texte("après " + a.forme) });
      return;
    }
    case "echo_args":
      envoyer({ jsonrpc: "2.0", id, result: texte(JSON.stringify(a)) });
      return;
    case "ping_serveur": {
      const r = await new Promise((ok) => {
        attentes.set("s1", ok);
        envoyer({ jsonrpc: "2.0", id: "s1", method: "ping" });
      });
      envoyer({ jsonrpc: "2.0", id, result: texte(JSON.stringify(r)) });
      return;
    }
    default:
      envoyer({ jsonrpc: "2.0", id, error: { code: -32602, message: "outil inconnu : " + p.name } });
  }
}

if (mode === "periodique") {
  let n = 0;
  setInterval(() => process.stderr.write("bavard " + (++n) + "\n"), 250);
}
if (mode === "tard") {
  const t = setInterval(() => {
    if (!fs.existsSync(process.argv[3])) return;
    clearInterval(t);
    process.stderr.write("ligne tardive\n");
  }, 20);
}
if (mode === "bavard") {
  process.stderr.write("bonjour sur stderr \x1b[31mrouge\x07\n");
  process.stderr.write("x".repeat(20000) + "\n");
  process.on("exit", () => {
    // Comme node avec un terminal : remet le mode qu'il avait vu au départ (ici, le rend brut).
    try { execSync("stty raw -echo <&2", { stdio: "inherit", shell: "/bin/sh" }); } catch {}
  });
}
if (mode === "tetu") {
  process.on("SIGTERM", () => {});
  setInterval(() => {}, 1000);
}

const rl = readline.createInterface({ input: process.stdin });
rl.on("line", (ligne) => {
  if (mode === "muet") return;
  const m = JSON.parse(ligne);
  if (m.method === undefined) {
    const ok = attentes.get(m.id);
    if (ok) ok(m);
    return;
  }
  if (m.id === undefined) return;
  if (m.method === "initialize") {
    envoyer({ jsonrpc: "2.0", method: "notifications/message", params: { level: "info", data: "avant" } });
    if (mode === "init_erreur") return envoyer({ jsonrpc: "2.0", id: m.id, error: { code: -32600, message: "initialisation refusée" } });
    const version = mode === "version" ? "1999-01-01" : m.params.protocolVersion;
    envoyer({ jsonrpc: "2.0", id: m.id, result: { protocolVersion: version, capabilities: { tools: {} }, serverInfo: { name: "faux", version: "1" } } });
    if (mode === "deluge" || mode === "deluge_muet") inonder(process.stdout);
    if (mode === "deluge_erreurs") inonder(process.stderr);
    return;
  }
  if (mode === "deluge_muet") return;
  if (m.method === "tools/list" && mode === "schema_profond") {
    const profond = { name: "profond", inputSchema: JSON.parse("{\"a\": ".repeat(1000) + "{}" + "}".repeat(1000)) };
    return process.stdout.write(JSON.stringify({ jsonrpc: "2.0", id: m.id, result: { tools: [profond] } }) + "\n");
  }
  if (m.method === "tools/list") return envoyer({ jsonrpc: "2.0", id: m.id, result: { tools: outils, nextCursor: "page2" } });
  if (m.method === "tools/call") return appel(m.id, m.params);
  envoyer({ jsonrpc: "2.0", id: m.id, error: { code: -32601, message: "Method not found" } });
});
rl.on("close", () => {
  if (mode !== "tetu") process.exit(0);
});
}
