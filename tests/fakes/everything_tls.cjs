// Préchargé par node (option -r) devant server-everything en HTTP « streamable » : son serveur HTTP
// devient HTTPS, avec le certificat et la clé donnés par VELMORA_TLS_CERT et VELMORA_TLS_CLE.
const fs = require("node:fs");
const http = require("node:http");
const https = require("node:https");

const options = {
  cert: fs.readFileSync(process.env.VELMORA_TLS_CERT),
  key: fs.readFileSync(process.env.VELMORA_TLS_CLE),
};
http.createServer = (...args) => https.createServer(options, ...args);
