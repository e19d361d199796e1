// Allègement de l'historique.
#include "agent/compaction.hpp"

#include <algorithm>

#include "agent/etat_requete.hpp"
#include "agent/messages.hpp"
#include "filesystem/outils/catalogue.hpp"
#include "socle/json.hpp"
#include "socle/texte.hpp"

namespace velmora {

using Json = json::Valeur;

namespace {

// Shrinks a conversation history in place, in passes that each discard more than the last.
// alleger_historique drives them: tool results become one-line summaries, long call arguments are
// cut, then whole entries are dropped. The first two passes run on the entries before a given
// index, then on the whole history if it is still over budget. The helpers return the number of
// entries they changed, and the sum only decides whether a status line is sent. Progress lives in
// the history itself, so a pass must recognise entries that an earlier one has already shortened.
constexpr std::size_t MAX_GARDE_OUTIL = 180;
constexpr std::size_t MAX_RESUME = 600;
constexpr std::size_t MAX_APERCU = 120;
constexpr std::size_t MAX_HITS = 5;
constexpr std::size_t MIN_ENTREES = 3;
constexpr std::size_t MAX_ARGUMENT = 200;
constexpr std::size_t GARDE_ARGUMENT = 80;

std::string texte_de_membre(const Json& msg, const char* cle) {
  const Json& v = membre(msg, cle);
  if (est_vide(v)) return "";
  return v.is_string() ? v.get<std::string>() : texte::texte_de(v);
}

// Le texte du membre `cle`, lu sur place quand c'en est un (un résultat d'outil peut peser des dizaines
// de Mo : il n'est pas recopié pour être résumé) ; sinon sa forme texte, gardée dans `tampon`.
std::string_view texte_en_place(const Json& msg, const char* cle, std::string& tampon) {
  // The returned view points into msg or into tampon, so both must stay alive and unchanged while
  // it is used.
  const Json& v = membre(msg, cle);
  if (v.is_string()) return v.get_ref<const std::string&>();
  tampon = est_vide(v) ? std::string() : texte::texte_de(v);
  return tampon;
}

// L'entrée `msg` avec un autre contenu, ses autres membres à leur place, sans copier l'ancien contenu.
Json avec_contenu(const Json& msg, std::string contenu) {
  // A message with no "content" member gets none added. The text can be moved inside the loop
  // because an object key occurs once.
  Json r = Json::object();
  for (auto it = msg.begin(); it != msg.end(); ++it) {
    if (it.key() == "content") r["content"] = std::move(contenu);
    else r[it.key()] = it.value();
  }
  return r;
}

bool commence_par(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

// A size equal to the budget is accepted; only a larger one triggers work.
bool depasse(const Historique& h, std::int64_t budget) {
  return static_cast<std::int64_t>(h.taille()) > budget;
}

// The sign is tested before the cast, since a negative value would become a huge unsigned one.
// With 10 entries, -1 gives 0 and 50 gives 10.
std::size_t borne(std::int64_t v, std::size_t n) {
  if (v <= 0) return 0;
  return std::min(static_cast<std::size_t>(v), n);
}

}  // namespace

bool _message_protege(const Json& msg) {
  if (!a_le_role(msg, "tool")) return false;
  // Protection needs both the tool role and an exact tool name, so an assistant entry that calls
  // one of these tools is not covered.
  std::string nom = texte_de_membre(msg, "tool_name");
  for (const char* p : OUTILS_PROTEGES_COMPACTION)
    if (nom == p) return true;
  return false;
}

std::int64_t _taille_historique(const Historique& history) {
  return static_cast<std::int64_t>(history.taille());
}

std::string _detail_outil(std::string_view contenu) {
  // With no newline, find returns npos and substr keeps the whole text. "exit_code: 1\nfoo" gives
  // "exit_code: 1".
  if (commence_par(contenu, "exit_code:")) return std::string(contenu.substr(0, contenu.find('\n')));
  auto lu = json::parse(contenu);
  if (!lu || !lu->is_object()) return "";
  // The order is a priority: the first non-empty member wins, so a result with both path and error
  // shows only its path.
  for (const char* cle : {"path", "written", "edited", "error"}) {
    const Json& v = membre(*lu, cle);
    if (!est_vide(v)) return std::string(cle) + "=" + texte::texte_de(v);
  }
  return "";
}

std::string _apercu_exploration(const std::string& nom, std::string_view contenu) {
  auto lu = json::parse(contenu);
  // Text that is not JSON is previewed by its beginning, with newlines replaced so that the
  // summary stays on one line.
  if (!lu) return texte::remplacer_tout(texte::debut(contenu, MAX_APERCU), "\n", " ");
  if (!lu->is_object()) return "";
  const Json& data = *lu;
  auto valeur = [&](const char* cle) {
    const Json& v = membre(data, cle);
    // A missing bound still prints, as in "path=a.c lines=1-None".
    return v.is_null() ? std::string("None") : texte::texte_de(v);
  };
  if (nom == "read")
    return "path=" + valeur("path") + " lines=" + valeur("start_line") + "-" + valeur("end_line");
  if (nom == "search" || nom == "grep") {
    const Json& m = membre(data, "matches");
    std::vector<std::string> chemins;
    std::size_t total = 0;
    if (m.is_array()) {
      total = m.size();
      // The total counts all matches, but only the first five are examined for a path. Twelve
      // matches give "12 hits: " and at most five paths; an item with no usable path is skipped,
      // not replaced by a later one.
      for (std::size_t i = 0; i < m.size() && i < MAX_HITS; ++i) {
        const Json& item = m[i];
        if (item.is_object() && !est_vide(membre(item, "path"))) chemins.push_back(texte::texte_de(item["path"]));
        else if (item.is_string()) chemins.push_back(item.get<std::string>());
      }
    }
    return std::to_string(total) + " hits: " + texte::joindre(chemins, ", ");
  }
  if (nom == "tree" || nom == "ls" || nom == "find") {
    for (const char* cle : {"tree", "paths", "entries", "files"}) {
      auto it = data.find(cle);
      if (it == data.end()) continue;
      // Only the first key present is reported: an array by its element count, another value as 1.
      // Three entries under "paths" give "paths=3".
      return std::string(cle) + "=" + std::to_string(it->is_array() ? it->size() : 1);
    }
  }
  return "";
}

std::string _resume_outil(const Json& msg) {
  std::string nom = texte_de_membre(msg, "tool_name");
  if (nom.empty()) nom = "outil";
  std::string tampon;
  const std::string_view contenu = texte_en_place(msg, "content", tampon);
  // This prefix is also the marker by which _resumer_outils recognises a finished summary, so the
  // two strings must change together.
  std::string ligne = "compacté: " + nom;
  std::string detail = _detail_outil(contenu);
  if (!detail.empty()) ligne += " " + detail;
  // Les outils de fichiers qui ne font que lire.
  static constexpr auto EXPLORATION =
      adaptateurs::noms_outils_fichiers<&adaptateurs::OutilFichier::mutation, false>();
  if (std::find(EXPLORATION.begin(), EXPLORATION.end(), nom) != EXPLORATION.end()) {
    std::string apercu = _apercu_exploration(nom, contenu);
    if (!apercu.empty()) ligne += " — " + apercu;
  }
  auto extraits = _extraits_erreur(contenu);
  if (!extraits.empty()) {
    ligne += " — " + texte::joindre(extraits, " | ");
  } else if (ligne.find("—") == std::string::npos) {
    ligne += " — " + std::to_string(texte::longueur(contenu)) + " car.";
  }
  return texte::debut(ligne, MAX_RESUME);
}

int _resumer_outils(Historique& history, std::int64_t jusqua, bool garder_dernier) {
  std::size_t limite = borne(jusqua, history.size());
  std::vector<std::size_t> indices;
  for (std::size_t i = 0; i < limite; ++i)
    if (a_le_role(history[i], "tool")) indices.push_back(i);
  // The last tool entry in the range is spared whether or not it is protected; an earlier one does
  // not take its place.
  if (garder_dernier && !indices.empty()) indices.pop_back();
  int compte = 0;
  for (std::size_t i : indices) {
    const Json& msg = history[i];
    if (_message_protege(msg)) continue;
    std::string tampon;
    const std::string_view contenu = texte_en_place(msg, "content", tampon);
    // A summary may reach 600 characters, above the 180 threshold, so length alone would not stop
    // a second pass from summarising it again. The prefix test does.
    if (commence_par(contenu, "compacté:") || texte::longueur(contenu) <= MAX_GARDE_OUTIL) continue;
    // The new entry is fully built before the call, while msg and contenu still refer to the old
    // one. Replacement keeps the number of entries, so the collected indices remain valid.
    history.remplacer(i, avec_contenu(msg, _resume_outil(msg)));
    ++compte;
  }
  return compte;
}

std::pair<Json, bool> _reduire_gros_write(const Json& msg) {
  const Json& appels = membre(msg, "tool_calls");
  if (!appels.is_array()) return {msg, false};
  Json nouvelle = Json::array();
  bool change = false;
  for (const auto& call : appels) {
    const Json& f = membre(call, "function");
    std::optional<Json> args;
    if (call.is_object() && f.is_object()) args = _args_dict(membre(f, "arguments"));
    // Calls without usable arguments are copied as they are, which keeps the calls in number and
    // order.
    if (!args || args->empty()) {
      nouvelle.push_back(call);
      continue;
    }
    bool reduit = false;
    for (const char* cle : {"content", "old", "new"}) {
      auto it = args->find(cle);
      if (it == args->end()) continue;
      std::string t = it->is_string() ? it->get<std::string>() : texte::texte_de(*it);
      std::size_t n = texte::longueur(t);
      // A 5000-character content becomes its first 80 characters plus "… [tronqué, 5000 car.]".
      // That is well under 200, so a later pass leaves it alone and the original length stays
      // readable.
      if (n <= MAX_ARGUMENT) continue;
      *it = texte::debut(t, GARDE_ARGUMENT) + "… [tronqué, " + std::to_string(n) + " car.]";
      reduit = true;
    }
    if (!reduit) {
      nouvelle.push_back(call);
      continue;
    }
    Json copie = call;
    copie["function"]["arguments"] = std::move(*args);
    nouvelle.push_back(std::move(copie));
    change = true;
  }
  if (!change) return {msg, false};
  Json copie = msg;
  copie["tool_calls"] = std::move(nouvelle);
  return {std::move(copie), true};
}

int _reduire_appels(Historique& history, std::int64_t jusqua) {
  std::size_t limite = borne(jusqua, history.size());
  int compte = 0;
  for (std::size_t i = 0; i < limite; ++i) {
    const Json& msg = history[i];
    if (!a_le_role(msg, "assistant") || est_vide(membre(msg, "tool_calls"))) continue;
    auto [entree, change] = _reduire_gros_write(msg);
    if (!change) continue;
    history.remplacer(i, std::move(entree));
    ++compte;
  }
  return compte;
}

int _couper_anciens(Historique& history, std::int64_t budget) {
  std::size_t n = history.size();
  // Three entries or fewer are never cut, whatever their size.
  if (n <= MIN_ENTREES) return 0;
  std::vector<bool> garder(n, true);
  std::int64_t taille = static_cast<std::int64_t>(history.taille());
  std::size_t restant = n;
  int compte = 0;
  // Retirer le premier candidat non protégé, tant que c'est trop gros : les candidats, de l'indice 1
  // à l'avant-dernier, partent dans l'ordre.
  for (std::size_t i = 1; i + 1 < n && restant > MIN_ENTREES && taille > budget; ++i) {
    // A protected entry is passed over and its size still counts, so the loop can end with the
    // history above budget.
    if (_message_protege(history[i])) continue;
    garder[i] = false;
    // The size is tracked by subtraction because entries are only marked here; retenir removes
    // them together afterwards, so the indices hold during the loop.
    taille -= static_cast<std::int64_t>(history.taille_entree(i)) + 2;
    --restant;
    ++compte;
  }
  if (compte) history.retenir(garder);
  return compte;
}

int _couper_nombre(Historique& history, std::int64_t maximum) {
  std::size_t n = history.size();
  int compte = 0;
  // The cap never goes below three entries. With 6 unprotected entries and a maximum of 4, indices
  // 1 and 2 go.
  std::size_t plancher = maximum < static_cast<std::int64_t>(MIN_ENTREES)
                             ? MIN_ENTREES
                             : static_cast<std::size_t>(maximum);
  if (n > plancher) {
    std::vector<bool> garder(n, true);
    std::size_t restant = n;
    for (std::size_t i = 1; i + 1 < n && restant > plancher; ++i) {
      if (_message_protege(history[i])) continue;
      garder[i] = false;
      --restant;
      ++compte;
    }
    if (compte) history.retenir(garder);
  }
  // Dropping the oldest entries can leave tool results right after the first entry, without the
  // call that produced them. They are erased one by one, index 1 being the next entry each time,
  // which can take the count below the cap.
  while (history.size() > MIN_ENTREES && a_le_role(history[1], "tool") &&
         !_message_protege(history[1])) {
    history.effacer(1);
    ++compte;
  }
  return compte;
}

void alleger_historique(Historique& history, std::int64_t budget,
                        const std::function<void(const std::string&)>& on_status,
                        const OptionsAllegement& o) {
  auto trop_d_entrees = [&] {
    return o.max_messages != 0 && static_cast<std::int64_t>(history.size()) > o.max_messages;
  };
  if (!depasse(history, budget) && !trop_d_entrees()) return;
  int changes = 0;
  if (depasse(history, budget)) {
    // With the default proteger_depuis of 0, these two passes cover nothing and the work falls to
    // the wider ones below.
    changes += _resumer_outils(history, o.proteger_depuis);
    changes += _reduire_appels(history, o.proteger_depuis);
    if (depasse(history, budget)) {
      auto n = static_cast<std::int64_t>(history.size());
      // The newest tool result stays whole here, whereas the argument pass that follows spares no
      // assistant entry.
      changes += _resumer_outils(history, n, true);
      changes += _reduire_appels(history, static_cast<std::int64_t>(history.size()));
      if (depasse(history, budget)) changes += _couper_anciens(history, budget);
    }
  }
  // The count is tested again because the size cuts may already have brought it under the cap.
  if (trop_d_entrees()) changes += _couper_nombre(history, o.max_messages);
  if (changes && on_status) on_status("contexte allégé (historique trop long)");
}

}  // namespace velmora
