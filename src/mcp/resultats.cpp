/*
 * Turns the JSON result of an MCP tool call into the single string handed back to the caller.
 * Null, string and other non-object results leave early; for an object, the content blocks are
 * first reduced to a list of texts, then one of four outputs is chosen in order: error object,
 * plain text, structured object, or the whole result as JSON. Blocks without usable text are
 * written as JSON after their known fields have been filled in and ordered by block type. Apart
 * from constant field lists, nothing is kept between calls.
 */
#include "mcp/resultats.hpp"

#include <vector>

#include "socle/json.hpp"
#include "socle/texte.hpp"

namespace velmora::mcp {

using Valeur = json::Valeur;

namespace {

// Champs connus de chaque sorte de bloc, dans l'ordre où on les écrit.
const std::vector<std::string>& champs_bloc(const std::string& type) {
  static const std::vector<std::string> texte{"type", "text", "annotations", "_meta"};
  static const std::vector<std::string> media{"type", "data", "mimeType", "annotations", "_meta"};
  static const std::vector<std::string> lien{"type",     "uri",  "name",        "title", "description",
                                             "mimeType", "size", "annotations", "_meta"};
  static const std::vector<std::string> ressource{"type", "resource", "annotations", "_meta"};
  static const std::vector<std::string> autre{"type"};
  if (type == "text") return texte;
  if (type == "image" || type == "audio") return media;
  if (type == "resource_link") return lien;
  if (type == "resource") return ressource;
  // An unknown type still loses nothing, since `forme_complete` appends the block's remaining
  // fields after `type`.
  return autre;
}

// Les champs connus d'abord (null s'ils manquent), puis ceux que le serveur a ajoutés.
Valeur forme_complete(const Valeur& v, const std::vector<std::string>& champs) {
  Valeur r = Valeur::object();
  for (const auto& c : champs) {
    auto it = v.find(c);
    r[c] = it == v.end() ? Valeur() : *it;
  }
  for (auto it = v.begin(); it != v.end(); ++it)
    if (!r.contains(it.key())) r[it.key()] = it.value();
  return r;
}

std::string une_ligne(const Valeur& v) { return ::velmora::json::dumps(v); }

// Texte d'un champ de l'objet d'erreur : vide quand il est absent, faux ou vide.
std::string texte_erreur(const Valeur& objet, const char* cle) {
  auto it = objet.find(cle);
  if (it == objet.end() || it->is_null()) return {};
  const Valeur& v = *it;
  if (v.is_boolean() && !v.get<bool>()) return {};
  // A zero code counts as absent, so code 0 with message "x" gives "x", not "0: x".
  if (v.is_number() && v.get<double>() == 0.0) return {};
  if ((v.is_array() || v.is_object()) && v.empty()) return {};
  if (v.is_string() && v.get_ref<const std::string&>().empty()) return {};
  return texte::trim(texte::texte_de(v));
}

}  // namespace

Valeur _forme_bloc(const Valeur& bloc) {
  if (!bloc.is_object()) return bloc;
  auto t = bloc.find("type");
  // A missing or non-string `type` selects the fallback list; the original value, or null, is
  // still what gets written.
  std::string type = t != bloc.end() && t->is_string() ? t->get<std::string>() : std::string();
  return forme_complete(bloc, champs_bloc(type));
}

std::string _formater_resultat(Valeur result) {
  if (result.is_null()) return {};
  if (result.is_string()) return result.get<std::string>();
  if (!result.is_object()) return une_ligne(result);

  std::vector<std::string> textes;
  auto contenu = result.find("content");
  if (contenu != result.end() && contenu->is_array()) {
    for (auto& bloc : *contenu) {
      if (bloc.is_object()) {
        auto t = bloc.find("text");
        if (t != bloc.end() && t->is_string() && !t->get_ref<const std::string&>().empty()) {
          // Moving avoids copying a long text but empties the block inside `result`. The final
          // full dump stays correct because it is reached only when `textes` is empty.
          textes.push_back(std::move(t->get_ref<std::string&>()));
          continue;
        }
      }
      textes.push_back(une_ligne(_forme_bloc(bloc)));
    }
  }
  auto sc = result.find("structuredContent");
  bool structure = sc != result.end() && !sc->is_null();
  auto ie = result.find("isError");
  // Only a JSON boolean true marks a failure; 1 or "true" does not.
  bool erreur = ie != result.end() && ie->is_boolean() && ie->get<bool>();

  if (erreur) {
    std::string message =
        textes.empty() ? std::string("erreur MCP") : texte::trim(texte::joindre(textes, "\n"));
    // An error text may itself be JSON: {"error":{"code":"E42","message":"absent"}} becomes "E42:
    // absent". If neither field is usable, the message keeps the raw text.
    if (auto v = ::velmora::json::parse(message); v && v->is_object() && v->contains("error")) {
      const Valeur& err = (*v)["error"];
      if (err.is_object()) {
        std::string code = texte_erreur(err, "code");
        std::string msg = texte_erreur(err, "message");
        if (!code.empty() && !msg.empty())
          message = code + ": " + msg;
        else if (!msg.empty())
          message = msg;
        else if (!code.empty())
          message = code;
      } else if (err.is_string() && !texte::est_blanc_seul(err.get_ref<const std::string&>())) {
        message = texte::trim(err.get<std::string>());
      }
    }
    Valeur r = Valeur::object();
    r["error"] = message;
    if (structure) r["structured"] = *sc;
    return une_ligne(r);
  }
  if (!structure && !textes.empty()) {
    return textes.size() == 1 ? std::move(textes[0]) : texte::joindre(textes, "\n");
  }
  if (structure) {
    Valeur r = Valeur::object();
    // `content` is a string for one text, an array for several, and left out for none.
    r["structured"] = *sc;
    if (textes.size() == 1)
      r["content"] = textes[0];
    else if (textes.size() > 1)
      r["content"] = textes;
    return une_ligne(r);
  }
  static const std::vector<std::string> champs{"content", "structuredContent", "isError", "_meta"};
  // Reached with no block and no structured content: an empty object gives all four fields as
  // null.
  return une_ligne(forme_complete(result, champs));
}

}  // namespace velmora::mcp
