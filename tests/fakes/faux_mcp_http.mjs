// Faux serveur MCP en HTTP « streamable » (node:http seul), lancé par `faux_mcp.mjs http [port] [get]` ;
// écrit « port N » sur sa sortie quand il écoute. Il se conduit comme les serveurs du SDK là où les tests
// l'interrogent :
// - une requête du serveur part sur le flux autonome (GET) s'il est ouvert ; sinon elle est gardée et
//   jamais livrée (l'appel qui l'attend reste sans réponse) ;
// - chaque événement d'un flux porte un id ; un GET avec Last-Event-ID rejoue ce qui suivait cet id ;
// - une session inconnue (ou oubliée) reçoit 404.
// `get` règle la réponse au GET du flux autonome : « muet » l'accepte sans rien écrire (node n'envoie
// alors les en-têtes qu'avec le premier octet, celui d'une requête du serveur), « sourd » n'y répond jamais.
// Outils : echo (rend `message`), elicite (envoie elicitation/create et rend la réponse du client),
// reprise (événement d'amorce avec `retry`, connexion fermée, réponse seulement par la reprise),
// gros (rend `octets` fois « x »), expire (oublie la session de l'appel après y avoir répondu).
import http from "node:http";

const port = Number(process.argv[3] || 0);
const modeGet = process.argv[4] || "";
let sessions = 0;
const valides = new Set(); // sessions connues
let numero = 0;
const evenements = []; // { id, flux, texte } : tout ce qui a été envoyé ou gardé, pour les reprises
let autonome = null; // réponse HTTP du flux autonome ouvert
const attentes = new Map(); // id de requête du serveur → fonction qui reçoit la réponse du client
const journal = []; // ce que les tests veulent savoir : "GET", "GET Last-Event-ID=…", "POST <méthode>"

const texte = (t) => ({ content: [{ type: "text", text: t }] });
const outils = [
  { name: "echo", inputSchema: { type: "object" } },
  { name: "elicite", inputSchema: { type: "object" } },
  { name: "reprise", inputSchema: { type: "object" } },
  { name: "gros", inputSchema: { type: "object" } },
  { name: "journal", inputSchema: { type: "object" } },
  { name: "expire", inputSchema: { type: "object" } },
];

const evenement = (flux, message, options = {}) => {
  const id = "e" + ++numero;
  const data = message === null ? "" : JSON.stringify(message);
  const t = (options.retry ? `retry: ${options.retry}\n` : "") + `id: ${id}\nevent: message\ndata: ${data}\n\n`;
  evenements.push({ id, flux, texte: t });
  return t;
};

const ouvrirFlux = (res, entetes = {}) => {
  res.writeHead(200, { "Content-Type": "text/event-stream", "Cache-Control": "no-cache", ...entetes });
  res.flushHeaders();
};

// Envoie une requête au client ; rend sa réponse.
const requeteServeur = (methode, params) =>
  new Promise((ok) => {
    const id = "s" + ++numero;
    attentes.set(id, ok);
    const t = evenement("autonome", { jsonrpc: "2.0", id, method: methode, params });
    if (autonome) autonome.write(t); // sans flux autonome : gardée, jamais livrée
  });

async function appel(id, p, res, flux, session) {
  const a = p.arguments || {};
  const repondre = (result) => {
    res.end(evenement(flux, { jsonrpc: "2.0", id, result }));
  };
  switch (p.name) {
    case "echo":
      return repondre(texte(String(a.message)));
    case "gros":
      return repondre(texte("x".repeat(a.octets || 0)));
    case "journal":
      return repondre(texte(journal.join("\n")));
    case "expire":
      repondre(texte("expirée"));
      valides.delete(session);
      return;
    case "elicite": {
      ouvrirFlux(res);
      const r = await requeteServeur("elicitation/create", {
        message: "Votre nom ?",
        requestedSchema: { type: "object", properties: { nom: { type: "string", default: "anonyme" } } },
      });
      return repondre(texte(JSON.stringify(r)));
    }
    case "reprise":
      // Amorce (id, données vides, `retry`) puis fermeture sans réponse ; la réponse est gardée pour la
      // reprise de ce flux.
      ouvrirFlux(res);
      {
        const amorce = evenement(flux, null, { retry: 50 });
        evenement(flux, { jsonrpc: "2.0", id, result: texte("réponse reprise") });
        res.write(amorce, () => res.socket.end());
      }
      return;
    default:
      return res.end(evenement(flux, { jsonrpc: "2.0", id, error: { code: -32602, message: "outil inconnu" } }));
  }
}

const serveur = http.createServer((req, res) => {
  if (req.method === "DELETE") return res.writeHead(200).end();
  const session = req.headers["mcp-session-id"];
  const inconnue = () =>
    res.writeHead(404, { "Content-Type": "application/json" }).end(
      JSON.stringify({ jsonrpc: "2.0", id: null, error: { code: -32001, message: "Session not found" } }),
    );
  if (req.method === "GET") {
    const dernier = req.headers["last-event-id"];
    journal.push(dernier ? "GET Last-Event-ID=" + dernier : "GET");
    if (!valides.has(session)) return inconnue();
    if (!dernier && modeGet === "sourd") return; // jamais de réponse
    if (!dernier && modeGet === "muet") {
      // En-têtes posés mais pas envoyés : node les enverra avec la première écriture.
      res.writeHead(200, { "Content-Type": "text/event-stream" });
    } else {
      ouvrirFlux(res);
    }
    if (dernier) {
      // Rejoue ce qui suivait `dernier` sur le même flux.
      const i = evenements.findIndex((e) => e.id === dernier);
      if (i >= 0) for (const e of evenements.slice(i + 1)) if (e.flux === evenements[i].flux) res.write(e.texte);
      return;
    }
    autonome = res;
    res.on("close", () => {
      if (autonome === res) autonome = null;
    });
    return;
  }
  const morceaux = [];
  req.on("data", (m) => morceaux.push(m));
  req.on("end", () => {
    const m = JSON.parse(Buffer.concat(morceaux).toString("utf8"));
    journal.push("POST " + (m.method || "réponse"));
    if (m.method !== "initialize" && !valides.has(session)) return inconnue();
    if (m.method === undefined) {
      const ok = attentes.get(m.id);
      attentes.delete(m.id);
      res.writeHead(202).end();
      if (ok) ok(m);
      return;
    }
    if (m.id === undefined) return res.writeHead(202).end();
    const flux = "post" + ++numero;
    if (m.method === "initialize") {
      const nouvelle = "session-" + ++sessions;
      valides.add(nouvelle);
      ouvrirFlux(res, { "Mcp-Session-Id": nouvelle });
      return res.end(
        evenement(flux, {
          jsonrpc: "2.0",
          id: m.id,
          result: { protocolVersion: m.params.protocolVersion, capabilities: { tools: {} }, serverInfo: { name: "faux-http", version: "1" } },
        }),
      );
    }
    if (m.method === "tools/list") {
      ouvrirFlux(res);
      return res.end(evenement(flux, { jsonrpc: "2.0", id: m.id, result: { tools: outils } }));
    }
    if (m.method === "tools/call") {
      if (!res.headersSent && m.params.name !== "elicite" && m.params.name !== "reprise") ouvrirFlux(res);
      return appel(m.id, m.params, res, flux, session);
    }
    ouvrirFlux(res);
    res.end(evenement(flux, { jsonrpc: "2.0", id: m.id, error: { code: -32601, message: "Method not found" } }));
  });
});
serveur.keepAliveTimeout = 30000;
serveur.listen(port, "127.0.0.1", () => console.log("port " + serveur.address().port));
process.stdin.on("end", () => process.exit(0));
process.stdin.resume();
