/*
 * Checks how a parent agent hands work to sub-agents, alone or in parallel batches. Most tests use
 * a bench that builds a real parent on a scripted model. The script picks its reply from the
 * conversation it receives: the first user message tells parent from child, and the number of tool
 * results tells how far it has got. Holding calls by key fixes which tasks overlap before a test
 * releases or cancels them. The last tests repeat the main paths over HTTP against a fake server.
 */
#include "agent/sous_agents.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include <pthread.h>
#include <unistd.h>

#include "agent/fournisseur.hpp"
#include "fakes/serveur_http.hpp"
#include "outils/fixtures.hpp"
#include "outils/textes.hpp"
#include "securite.hpp"
#include "socle/json.hpp"
#include "socle/texte.hpp"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using Json = velmora::json::Valeur;
using test::lu;
using namespace std::chrono_literals;

Json texte(const std::string& s) { return {{"role", "assistant"}, {"content", s}}; }

// Puts the whole list into one assistant message, in list order, so a single model reply can
// launch several tools at once.
Json appels(const std::vector<std::pair<std::string, Json>>& liste) {
  Json calls = Json::array();
  for (const auto& [nom, args] : liste) calls.push_back({{"function", {{"name", nom}, {"arguments", args}}}});
  return {{"role", "assistant"}, {"content", ""}, {"tool_calls", calls}};
}

// An empty description is not the same as a blank one: empty falls back to the type name in the
// results below, while spaces are trimmed to nothing and stay empty.
Json tache(const std::string& type, const std::string& prompt, const std::string& description = "") {
  return {{"type", type}, {"prompt", prompt}, {"description", description}};
}

// Le brief d'une conversation (premier message de l'utilisateur) et le nombre de résultats d'outils.
std::string brief(const Json& messages) {
  for (const auto& m : messages)
    if (m.value("role", "") == "user") return m.value("content", "");
  // A conversation without a user message gives empty text, which scripts that switch on the brief
  // treat as one more unknown key.
  return "";
}
std::size_t nb_resultats(const Json& messages) {
  std::size_t n = 0;
  // The comparison adds 0 or 1. Scripts use this count as their step number, which spares them any
  // state shared between threads.
  for (const auto& m : messages) n += m.value("role", "") == "tool";
  return n;
}

// Nombre des fils `fils` encore vivants dans le processus. Un fil rejoint peut rester listé un court
// instant (le noyau réveille `join` avant d'ôter la tâche) : on attend qu'ils s'en aillent, 10 s au plus.
std::size_t encore_vivants(const std::set<pid_t>& fils) {
  std::size_t n = 0;
  for (int essai = 0; essai < 1000; ++essai) {
    // Reset on each try, so the value returned is the latest count and not a sum over the tries.
    n = 0;
    // On Linux a live thread has an entry under /proc/self/task named after its kernel id, the
    // same id that gettid returns.
    for (const pid_t f : fils) n += fs::exists("/proc/self/task/" + std::to_string(f));
    if (n == 0) break;
    std::this_thread::sleep_for(10ms);
  }
  return n;
}

// Faux client du modèle, sûr entre fils : chaque appel est confié à `reponse`, qui choisit la réponse
// d'après la conversation reçue (parent et enfants appellent le même client en même temps). `attendre`
// retient un appel jusqu'à `liberer` ou `close` ; après `close`, tout appel échoue.
class ModeleRoute : public ModelProvider {
 public:
  // Called without the mutex and from several threads at once, so a script that writes to captured
  // data must bring its own lock. It has to be set before the first call: an empty std::function
  // throws when invoked.
  std::function<Json(const Json& messages)> reponse;

  struct Recu {
    std::string brief;
    std::vector<std::string> outils;  // vide : appel sans outils
  };

  ChatReply chat(const std::string&, const Json& messages,
                 const std::optional<std::vector<OutilPtr>>& tools) override {
    {
      std::lock_guard l(_m);
      // Tested before anything is recorded, so a call refused after close does not appear among
      // the received calls or the calling threads.
      if (_ferme) throw std::runtime_error("connexion fermée");
      Recu r{brief(messages), {}};
      if (tools)
        for (const auto& t : *tools) r.outils.push_back(t->nom);
      // The record is stored before the reply is computed, so a call still being held is already
      // visible to the test.
      _recus.push_back(std::move(r));
      _appelants.insert(::gettid());
      // Raised under the same lock as the counter, so the peak cannot miss an overlap between two
      // calls.
      _max_en_cours = std::max(_max_en_cours, ++_en_cours);
    }
    // Lowers the counter on every way out of the call, including when the script throws. It is
    // created after the lock block above has ended, because its destructor takes the same
    // non-recursive mutex.
    struct Fin {
      ModeleRoute* m;
      ~Fin() {
        std::lock_guard l(m->_m);
        --m->_en_cours;
        m->_cv.notify_all();
      }
    } fin{this};
    ChatReply c;
    // Runs with the mutex released. A script may call attendre, which locks it again, and holding
    // it here would also make the calls run one after another, hiding the parallelism being
    // tested.
    c.message = reponse(messages);
    return c;
  }
  Json list() override { return {{"models", Json::array()}}; }
  void close() override {
    std::lock_guard l(_m);
    // The flag is not cleared again: waiting calls wake and throw, and later calls throw at once.
    _ferme = true;
    _cv.notify_all();
  }

  // Retient l'appel de `cle` jusqu'à `liberer(cle)` ; lève « connexion fermée » après `close`.
  void attendre(const std::string& cle) {
    std::unique_lock l(_m);
    // The key is announced before the wait begins, so a test that sees it knows the call has
    // reached this point. It stays in the set after release, which makes commence mean "has
    // started", not "is waiting".
    _commences.insert(cle);
    _cv.notify_all();
    // The predicate covers a release or a close that came before the wait, so no wake-up can be
    // lost.
    _cv.wait(l, [&] { return _ferme || _liberes.count(cle); });
    if (_ferme) throw std::runtime_error("connexion fermée");
  }
  void liberer(const std::string& cle) {
    std::lock_guard l(_m);
    // A released key stays released, so a later call with the same key passes straight through.
    _liberes.insert(cle);
    _cv.notify_all();
  }
  // Attend (au plus 10 s, garde-fou) que les appels de `cles` soient tous retenus.
  bool attendre_debut(const std::set<std::string>& cles) {
    std::unique_lock l(_m);
    // Returns false if the ten seconds run out, which lets the test fail with an assertion instead
    // of hanging.
    return _cv.wait_for(l, 10s, [&] {
      for (const auto& c : cles)
        if (!_commences.count(c)) return false;
      return true;
    });
  }
  bool commence(const std::string& cle) const {
    // A snapshot that does not wait: false means the call has not started yet, not that it will
    // not start.
    std::lock_guard l(_m);
    return _commences.count(cle) > 0;
  }
  std::vector<Recu> recus() const {
    std::lock_guard l(_m);
    // Returns a copy made under the lock, so the test can read it while other calls are still
    // being added.
    return _recus;
  }
  std::vector<Recu> recus_de(const std::string& b) const {
    std::vector<Recu> r;
    for (auto& x : recus())
      if (x.brief == b) r.push_back(x);
    return r;
  }
  int max_en_cours() const {
    std::lock_guard l(_m);
    return _max_en_cours;
  }
  int en_cours() const {
    std::lock_guard l(_m);
    return _en_cours;
  }
  // Les fils qui ont appelé le modèle (ceux des sous-agents compris).
  std::set<pid_t> appelants() const {
    std::lock_guard l(_m);
    return _appelants;
  }

 private:
  // One mutex guards all the private fields below. It is mutable because the const readers must
  // lock it too.
  mutable std::mutex _m;
  std::condition_variable _cv;
  bool _ferme = false;
  int _en_cours = 0, _max_en_cours = 0;
  std::set<std::string> _commences, _liberes;
  std::vector<Recu> _recus;
  std::set<pid_t> _appelants;
};

OutilPtr outil(const std::string& nom, std::vector<std::string> params, std::function<std::string(const Json&)> fn) {
  auto o = std::make_shared<Outil>();
  o->nom = nom;
  // Parameters made here are text without a default, hence required: a call that leaves one out
  // fails before the function runs.
  for (auto& p : params) o->parametres.push_back({p, "str", std::nullopt, ""});
  o->fn = std::move(fn);
  return o;
}

// Banc d'essai : un espace temporaire, des outils de fichiers simples (sans `edit`, `write`, `mkdir` et
// `run` en lecture seule), le vrai plan et les vrais sous-agents, un faux client partagé, des rappels
// enregistrés sous verrou (ils sont appelés de plusieurs fils).
struct Banc {
  test::EspaceTemp espace;
  std::shared_ptr<ModeleRoute> modele = std::make_shared<ModeleRoute>();
  // A copy of the default collaborators, so the replacements made in the constructor stay within
  // this bench and do not leak into other tests.
  std::shared_ptr<Voisins> v = std::make_shared<Voisins>(*voisins_par_defaut());
  // Guards the recorded lists and the thread map below. Tests read them without it once the work
  // that fills them has ended.
  std::mutex m;
  std::vector<std::string> statuts, evenements, demandes;
  std::map<std::string, std::thread::id> fil_statut;
  // Accepts all requests unless a test replaces it. It can be called from several sub-agent
  // threads at the same time.
  std::function<bool(const std::string&, const Json&)> decider = [](const std::string&, const Json&) {
    return true;
  };

  // The lambdas installed here and in options capture the bench by address, so it must stay in
  // place and outlive the agents built from it. Tests declare it before the agent, which is
  // therefore destroyed first.
  Banc() {
    v->default_tools = [this](const OptionsOutils& o) {
      auto t = std::make_shared<Tools>();
      t->add(outil("read", {"path"}, [](const Json& a) {
        return json::dumps(Json{{"path", a["path"]}, {"content", "contenu"}});
      }));
      // A read-only agent gets read and nothing else from here; run is withheld along with the
      // writing tools.
      if (o.read_only) return t;
      t->add(outil("write", {"path", "content"}, [this](const Json& a) {
        std::string p = a["path"];
        // Really writes into the temporary workspace, so tests can check the files as well as the
        // reported paths.
        espace.ecrire(p, a["content"].get<std::string>());
        return json::dumps(Json{{"path", p}, {"created", true}});
      }));
      t->add(outil("edit", {"path"}, [](const Json& a) { return json::dumps(Json{{"path", a["path"]}}); }));
      t->add(outil("mkdir", {"path"}, [](const Json& a) { return json::dumps(Json{{"path", a["path"]}}); }));
      // No command is executed: the reply is fixed, with a plain first line followed by a JSON
      // line.
      t->add(outil("run", {"command"}, [](const Json&) { return std::string("exit_code: 0\n{\"exit_code\": 0}"); }));
      return t;
    };
    // The prompt is reduced to one word that shows which mode the agent was built in, and a script
    // can read it back from the first message.
    v->build_system_prompt = [](const OptionsOutils& o) { return std::string(o.read_only ? "LECTURE" : "ÉCRITURE"); };
    v->maj_index = [](const std::string&, const std::vector<std::string>&) {};
    // A local or cloud client requested through these collaborators is the same scripted model, so
    // its calls are counted and held with the rest.
    v->client_local = [this](const std::string&) -> ProviderPtr { return modele; };
    v->client_cloud = [this]() -> ProviderPtr { return modele; };
  }

  OptionsAgent options() {
    OptionsAgent o;
    o.workspace = espace.racine().string();
    o.client = modele;
    o.voisins = v;
    o.on_status = [this](const std::string& s) {
      std::lock_guard l(m);
      statuts.push_back(s);
      // Keyed by the exact status text, so two tasks with the same type and description would
      // overwrite each other's entry.
      fil_statut[s] = std::this_thread::get_id();
    };
    o.on_tool = [this](const std::string& phase, const std::string& nom, const Json&) {
      std::lock_guard l(m);
      evenements.push_back(phase + ":" + nom);
    };
    o.on_before_tool = [this](const std::string& nom, const Json& args) {
      {
        std::lock_guard l(m);
        // The command text is added when there is one, which lets a test tell two run requests
        // apart.
        demandes.push_back(nom + (args.contains("command") ? " " + args["command"].get<std::string>() : ""));
      }
      // The decision is taken after the inner block has released the lock, so a slow or nested
      // callback does not block the recording done by other threads.
      return decider(nom, args);
    };
    return o;
  }

  std::shared_ptr<Agent> parent(std::function<void(OptionsAgent&)> reglage = {}) {
    OptionsAgent o = options();
    // The adjustment is applied after the bench defaults, so it can replace a callback or wrap the
    // one already there.
    if (reglage) reglage(o);
    return Agent::files(std::move(o));
  }

  std::vector<std::string> lignes_sous_agent() {
    std::lock_guard l(m);
    std::vector<std::string> r;
    // Matching at position 0 keeps just the lines that start with this prefix, leaving the
    // parent's other statuses out.
    for (const auto& s : statuts)
      if (s.rfind("sous-agent ", 0) == 0) r.push_back(s);
    return r;
  }
  bool a_evenement(const std::string& e) {
    std::lock_guard l(m);
    return std::find(evenements.begin(), evenements.end(), e) != evenements.end();
  }
};

// --- Outil `task` et tâche seule --------------------------------------------------------

TEST(OutilTask, SchemaEtRegistres) {
  Banc b;
  auto p = b.parent();
  auto t = p->tools->outil("task");
  ASSERT_TRUE(t);
  // The indentation belongs to the expected text, since this is the raw documentation. The test
  // CeQueLeModeleRecoit shows the form derived from it for the model, without the indentation and
  // the argument section.
  EXPECT_EQ(t->documentation,
            "Lance un sous-agent autonome (sans l'historique parent).\n\n"
            "        Types :\n"
            "            explore — lecture seule (cartographier, chercher).\n"
            "            implement — écrire / éditer des fichiers.\n"
            "            verify — lire et lancer run (tests, compile).\n\n"
            "        Args:\n"
            "            type: explore | implement | verify.\n"
            "            prompt: Brief complet et autonome pour le sous-agent.\n"
            "            description: Titre court (traces CLI).\n"
            "        ");
  ASSERT_EQ(t->parametres.size(), 3u);
  EXPECT_EQ(t->parametres[0].nom, "type");
  EXPECT_EQ(t->parametres[0].defaut, Json("explore"));
  EXPECT_EQ(t->parametres[1].nom, "prompt");
  EXPECT_EQ(t->parametres[2].nom, "description");
  for (const auto& prm : t->parametres) EXPECT_EQ(prm.type, "str");
  // The workspace tools come first, then the two plan tools, then task. The lists expected for
  // sub-agents keep this order and drop what they may not use.
  EXPECT_EQ(p->tools->names(),
            (std::vector<std::string>{"read", "write", "edit", "mkdir", "run", "todo_write", "todo_read", "task"}));

  // Un sous-agent n'a pas d'outil `task` et ne peut pas en lancer.
  p->_est_sous_agent = true;
  EXPECT_EQ(_une_tache(*p, tache("explore", "x")), R"({"error": "un sous-agent ne peut pas appeler task"})");
}

// The order of the checks shows in the results. The type is checked first, so an unknown type with
// a blank prompt reports the type. An absent type means explore, so an empty request goes on to
// fail on its prompt, while a type made of spaces is trimmed to nothing and counts as unknown.
TEST(OutilTask, ControlesAvantToutEnfant) {
  struct Cas {
    Json demande;
    const char* attendu;
  } cas[] = {
      {tache("plan", "x"), R"({"error": "type inconnu: plan", "types": ["explore", "implement", "verify"]})"},
      {tache("   ", "x"), R"({"error": "type inconnu: ", "types": ["explore", "implement", "verify"]})"},
      {tache("nope", "   "), R"({"error": "type inconnu: nope", "types": ["explore", "implement", "verify"]})"},
      {tache("explore", " \n "), R"({"error": "prompt requis"})"},
      {Json::object(), R"({"error": "prompt requis"})"},
  };
  Banc b;
  auto p = b.parent();
  for (const auto& c : cas) EXPECT_EQ(_une_tache(*p, c.demande), c.attendu) << json::dumps(c.demande);
  // A cancelled parent gives error text here rather than an exception, even though the request
  // itself is valid.
  p->cancel();
  EXPECT_EQ(_une_tache(*p, tache("verify", "x")), R"({"error": "requête interrompue"})");
  // Aucun enfant construit : ni appel au modèle, ni ligne de statut.
  EXPECT_TRUE(b.modele->recus().empty());
  EXPECT_TRUE(b.statuts.empty());
}

TEST(OutilTask, DemandeMinimaleParLeRegistre) {
  Banc b;
  b.modele->reponse = [](const Json& msgs) {
    // First round: no tool result yet, so the child is made to read. The second round sees one
    // result and concludes, which accounts for the two calls counted below.
    if (nb_resultats(msgs) == 0) return appels({{"read", {{"path", "a.txt"}}}});
    // The first message is the system prompt. LECTURE shows that explore built its child in
    // read-only mode although the parent can write.
    EXPECT_EQ(msgs[0]["content"].get<std::string>().rfind("LECTURE", 0), 0u);
    return texte("  \n Trouvé : a.txt \n");
  };
  auto p = b.parent();
  // Type and description are left out. The type takes its default explore, the description takes
  // the type name, and the summary loses its surrounding spaces and line breaks.
  std::string r = p->tools->run("task", {{"prompt", "cherche a"}});
  EXPECT_EQ(r, R"({"type": "explore", "description": "explore", "summary": "Trouvé : a.txt", "modified": []})");
  EXPECT_EQ(b.statuts, (std::vector<std::string>{"sous-agent explore: explore"}));
  // Le fil de la requête mène l'enfant ; ses outils sont rapportés sous « type:outil ».
  EXPECT_EQ(b.fil_statut["sous-agent explore: explore"], std::this_thread::get_id());
  EXPECT_EQ(b.evenements, (std::vector<std::string>{"start:explore:read", "end:explore:read"}));
  // L'enfant a sa propre conversation : son brief, pas l'historique du parent.
  auto recus = b.modele->recus();
  ASSERT_EQ(recus.size(), 2u);
  EXPECT_EQ(recus[0].brief, "cherche a");
  // The child has no task in its list, so nesting is ruled out by its tools as well as by the flag
  // tested above.
  EXPECT_EQ(recus[0].outils, (std::vector<std::string>{"read", "todo_write", "todo_read"}));
}

TEST(OutilTask, OutilsSelonTypeEtLectureSeule) {
  struct Cas {
    const char* type;
    bool parent_lecture_seule;
    std::vector<std::string> outils;
  } cas[] = {
      {"explore", false, {"read", "todo_write", "todo_read"}},
      {"implement", false, {"read", "write", "edit", "mkdir", "run", "todo_write", "todo_read"}},
      {"verify", false, {"read", "run", "todo_write", "todo_read"}},
      // Un enfant d'un parent en lecture seule est en lecture seule.
      {"implement", true, {"read", "todo_write", "todo_read"}},
      {"verify", true, {"read", "todo_write", "todo_read"}},
  };
  for (const auto& c : cas) {
    Banc b;
    b.modele->reponse = [](const Json&) { return texte("ok"); };
    auto p = b.parent([&](OptionsAgent& o) { o.read_only = c.parent_lecture_seule; });
    // The type is sent in capitals with spaces around it, as in "  VERIFY ", so this also checks
    // that it is trimmed and lowered before use.
    std::string r = _une_tache(*p, tache(std::string("  ") + texte::majuscules(c.type) + " ", "fais"));
    EXPECT_EQ(lu(r)["type"], c.type);
    auto recus = b.modele->recus();
    // The script concludes at once, so a single call carries the tool list to compare.
    ASSERT_EQ(recus.size(), 1u);
    EXPECT_EQ(recus[0].outils, c.outils) << c.type << " " << c.parent_lecture_seule;
  }
}

// A summary of 2500 characters is kept whole, while 2501 are cut to 2400 plus an ellipsis, so a
// long summary ends up shorter than the limit that triggers the cut. The two leading spaces in
// that case are removed before the cut. A blank description stays empty in the result but shows as
// an ellipsis in the status line.
TEST(OutilTask, CoupesDeLaDescriptionEtDuResume) {
  struct Cas {
    std::string description;
    std::string reponse;
    std::string description_attendue;
    std::string summary_attendu;
    std::string statut;
  };
  // Accented letters take two bytes in UTF-8, so a cut counted in bytes would give a different
  // text, or split a letter.
  const std::string cent = texte::encoder(std::u32string(100, U'é'));
  const std::string r2500 = texte::encoder(std::u32string(2500, U'à'));
  const std::string r2501 = texte::encoder(std::u32string(2501, U'à'));
  const Cas cas[] = {
      {cent, "ok", texte::debut(cent, 80), "ok", "sous-agent verify: " + texte::debut(cent, 80)},
      {"   ", "ok", "", "ok", "sous-agent verify: …"},
      {" Lancer ", r2500, "Lancer", r2500, "sous-agent verify: Lancer"},
      {"x", "  " + r2501, "x", texte::debut(r2501, 2400) + "…", "sous-agent verify: x"},
      {"x", "", "x", "", "sous-agent verify: x"},
  };
  for (const auto& c : cas) {
    Banc b;
    b.modele->reponse = [&](const Json&) { return texte(c.reponse); };
    auto p = b.parent([](OptionsAgent& o) {
      o.on_tool = nullptr;  // un parent sans trace ne gêne pas l'enfant
    });
    Json r = lu(_une_tache(*p, tache("verify", "vérifie", c.description)));
    EXPECT_EQ(r["description"], c.description_attendue);
    EXPECT_EQ(r["summary"], c.summary_attendu);
    EXPECT_EQ(b.statuts.back(), c.statut);
  }
}

TEST(OutilTask, FichiersModifiesEtBudget) {
  Banc b;
  // L'enfant « implement » écrit 45 fichiers d'un coup puis conclut.
  b.modele->reponse = [](const Json& msgs) {
    if (nb_resultats(msgs) > 0) return texte("écrits");
    std::vector<std::pair<std::string, Json>> l;
    for (int i = 0; i < 45; ++i) l.push_back({"write", {{"path", "f" + std::to_string(i) + ".txt"}, {"content", "x"}}});
    return appels(l);
  };
  auto p = b.parent();
  Json r = lu(_une_tache(*p, tache("implement", "écris")));
  // The report keeps the last 40 of the 45 paths, so it runs from f5 to f44. The limit applies to
  // the report and not to the work: f0 was written too.
  ASSERT_EQ(r["modified"].size(), 40u);
  EXPECT_EQ(r["modified"][0], "f5.txt");
  EXPECT_EQ(r["modified"][39], "f44.txt");
  EXPECT_TRUE(b.espace.existe("f0.txt"));
  // Le même travail confié à « explore » ne peut rien écrire.
  Json e = lu(_une_tache(*p, tache("explore", "écris")));
  EXPECT_EQ(e["modified"], Json::array());

  // Budget de l'enfant : le plus petit de 12 et de celui du parent ; un enfant qui appelle toujours un
  // outil fait autant d'appels avec outils, puis un appel final sans outils.
  for (auto [tours_parent, tours_enfant] : {std::pair{5, 5}, std::pair{40, 12}}) {
    Banc c;
    c.modele->reponse = [](const Json& msgs) {
      // The path is the number of results so far, so the request changes from one round to the
      // next instead of repeating itself.
      return appels({{"read", {{"path", std::to_string(nb_resultats(msgs))}}}});
    };
    auto q = c.parent([&](OptionsAgent& o) { o.max_rounds = tours_parent; });
    _une_tache(*q, tache("explore", "lis"));
    auto recus = c.modele->recus();
    ASSERT_EQ(recus.size(), static_cast<std::size_t>(tours_enfant + 1)) << tours_parent;
    // An empty list means the call was sent without tools, which leaves the model nothing to do
    // but answer.
    EXPECT_TRUE(recus.back().outils.empty());
  }
}

TEST(OutilTask, EchecsDeLEnfant) {
  Banc b;
  // The explicit return type is needed: a body that just throws would be deduced as void and would
  // not fit the callback type.
  b.modele->reponse = [](const Json&) -> Json { throw std::runtime_error("modèle « x » introuvable"); };
  auto p = b.parent();
  // A failure inside the child comes back as text that keeps the type and the description, so the
  // parent's model can tell which task failed.
  EXPECT_EQ(_une_tache(*p, tache("implement", "fais", "Titre")),
            R"({"error": "modèle « x » introuvable", "type": "implement", "description": "Titre"})");
  // Un échec du rappel de statut sort de la tâche ; l'outil en fait son erreur.
  auto q = b.parent([](OptionsAgent& o) { o.on_status = [](const std::string&) { throw std::runtime_error("écran parti"); }; });
  EXPECT_THROW(_une_tache(*q, tache("explore", "x")), std::runtime_error);
  // The same exception passed through the registry becomes error text marked with the tool name,
  // not with the task's type and description.
  EXPECT_EQ(q->tools->run("task", {{"prompt", "x"}}), R"({"error": "écran parti", "tool": "task"})");
}

// --- Lots ---------------------------------------------------------------------------------

TEST(Lots, SixTachesSurQuatreFilsDansLOrdre) {
  // Blocks every task on its own key so the test controls when places free up. Four start and t5
  // waits; releasing t3 lets t5 in, then releasing t1 lets t6 in. Completion order therefore
  // differs from request order, which gives the final order check its value.
  Banc b;
  b.modele->reponse = [&](const Json& msgs) {
    std::string cle = brief(msgs);
    b.modele->attendre(cle);
    return texte("résumé " + cle);
  };
  auto p = b.parent();
  Appels l;
  for (int i = 1; i <= 6; ++i) l.push_back({"task", tache("explore", "t" + std::to_string(i), "d" + std::to_string(i))});
  std::vector<std::string> r;
  // The batch blocks until its tasks are done, so it runs on its own thread while this one
  // releases them.
  std::thread lot([&] { r = executer_appels_task(*p, l); });

  ASSERT_TRUE(b.modele->attendre_debut({"t1", "t2", "t3", "t4"}));
  EXPECT_FALSE(b.modele->commence("t5"));
  // Releasing the third task first shows that a place is refilled as soon as it frees up, without
  // waiting for the whole first group.
  b.modele->liberer("t3");
  ASSERT_TRUE(b.modele->attendre_debut({"t5"}));
  EXPECT_FALSE(b.modele->commence("t6"));
  b.modele->liberer("t1");
  ASSERT_TRUE(b.modele->attendre_debut({"t6"}));
  for (const char* c : {"t6", "t5", "t4", "t2"}) b.modele->liberer(c);
  // The join must come before r is read, since the other thread writes it.
  lot.join();

  EXPECT_EQ(b.modele->max_en_cours(), 4);
  // At least four distinct thread ids, because four calls were held at the same moment.
  EXPECT_GE(b.modele->appelants().size(), 4u);
  EXPECT_EQ(encore_vivants(b.modele->appelants()), 0u) << "fils de sous-agent laissé vivant";
  ASSERT_EQ(r.size(), 6u);
  // Result i - 1 belongs to task i, although t3 was released first and t1 next.
  for (int i = 1; i <= 6; ++i) {
    const std::string n = std::to_string(i);
    EXPECT_EQ(r[i - 1], R"({"type": "explore", "description": "d)" + n + R"(", "summary": "résumé t)" + n +
                            R"(", "modified": []})");
  }
}

// Chaque sous-agent tourne sur un fil nommé, pas sous le nom du fil qui lance le lot.
TEST(Lots, FilsDesSousAgentsNommes) {
  Banc b;
  std::mutex m;
  std::set<std::string> noms;
  b.modele->reponse = [&](const Json& msgs) {
    // Sixteen bytes is the Linux limit for a thread name, fifteen characters and the final zero.
    char nom[16] = {};
    ::pthread_getname_np(::pthread_self(), nom, sizeof nom);
    {
      std::lock_guard l(m);
      noms.insert(nom);
    }
    return texte("résumé " + brief(msgs));
  };
  auto p = b.parent();
  // Two tasks are needed, because a single one runs on the calling thread and would show that
  // thread's name.
  const Appels l{{"task", tache("explore", "t1", "d1")}, {"task", tache("explore", "t2", "d2")}};
  // On Linux a new thread inherits the name of its creator. Naming the launcher differently makes
  // a sub-agent thread that was not given its own name stand out.
  std::thread lot([&] {
    ::pthread_setname_np(::pthread_self(), "velmora-tour");
    executer_appels_task(*p, l);
  });
  lot.join();
  // Both tasks insert the same name, so the set holds one entry; an inherited name would add
  // another.
  EXPECT_EQ(noms, std::set<std::string>{"velmora-tache"});
}

TEST(Lots, DemandesTireesDesAppels) {
  Banc b;
  b.modele->reponse = [](const Json& msgs) { return texte("vu " + brief(msgs)); };
  auto p = b.parent();
  // Les appels qui ne sont pas `task` sont sautés ; des arguments qui ne sont pas un objet ne donnent
  // rien ; un type vide ou absent donne « explore ».
  auto r = executer_appels_task(*p, {{"task", {{"prompt", "a"}, {"type", ""}}},
                                     {"read", {{"path", "x"}}},
                                     {"task", Json::array({1})},
                                     {"task", {{"prompt", 7}, {"description", false}}}});
  // Four calls give three results, because read is skipped and leaves no gap. The list given as
  // arguments yields an empty request and fails on its prompt. The number 7 becomes the text "7",
  // and a false description falls back to the type name.
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(r[0], R"({"type": "explore", "description": "explore", "summary": "vu a", "modified": []})");
  EXPECT_EQ(r[1], R"({"error": "prompt requis"})");
  EXPECT_EQ(r[2], R"({"type": "explore", "description": "explore", "summary": "vu 7", "modified": []})");
  EXPECT_TRUE(executer_appels_task(*p, {{"read", Json::object()}}).empty());

  // Un seul `task` : mené sur le fil appelant.
  auto seul = executer_appels_task(*p, {{"task", tache("verify", "v", "seul")}});
  ASSERT_EQ(seul.size(), 1u);
  // Compared with the thread of the test itself, which shows that no extra thread is used for one
  // task.
  EXPECT_EQ(b.fil_statut["sous-agent verify: seul"], std::this_thread::get_id());
}

TEST(Lots, ExecuterTasksEtJsonOk) {
  Banc b;
  b.modele->reponse = [](const Json& msgs) { return texte("vu " + brief(msgs)); };
  auto p = b.parent();
  // One request returns its result bare. Two are wrapped under tasks, in order, and an invalid one
  // takes its place there as an error without stopping its neighbour.
  EXPECT_EQ(executer_tasks(*p, {tache("explore", "un")}),
            R"({"type": "explore", "description": "explore", "summary": "vu un", "modified": []})");
  EXPECT_EQ(executer_tasks(*p, {tache("explore", "un", "A"), tache("inconnu", "deux")}),
            R"({"tasks": [{"type": "explore", "description": "A", "summary": "vu un", "modified": []}, )"
            R"({"error": "type inconnu: inconnu", "types": ["explore", "implement", "verify"]}]})");
  // An empty list is a caller's mistake and throws, whereas a batch of calls containing no task
  // simply returns an empty list.
  EXPECT_THROW(executer_tasks(*p, {}), std::invalid_argument);

  EXPECT_FALSE(_json_ok(std::nullopt));
  EXPECT_FALSE(_json_ok(""));
  EXPECT_FALSE(_json_ok("pas du json"));
  EXPECT_TRUE(_json_ok(R"({"a": 1})"));
}

TEST(Lots, UnEnfantQuiLeve) {
  Banc b;
  b.modele->reponse = [](const Json& msgs) { return texte("vu " + brief(msgs)); };
  auto p = b.parent([](OptionsAgent& o) {
    // The bench callback is saved before being replaced, so the wrapper can pass ordinary statuses
    // on to it.
    auto suite = o.on_status;
    o.on_status = [suite](const std::string& s) {
      // The description appears in the status line, so putting the word there makes exactly one of
      // the three tasks fail.
      if (s.find("boum") != std::string::npos) throw std::runtime_error("écran « boum » parti");
      suite(s);
    };
  });
  auto r = executer_appels_task(*p, {{"task", tache("explore", "a")},
                                     {"task", tache("explore", "b", "boum")},
                                     {"task", tache("explore", "c")}});
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(lu(r[0])["summary"], "vu a");
  // The exception that escapes one task is turned into error text at that task's position, and the
  // tasks before and after it still finish.
  EXPECT_EQ(r[1], R"({"error": "écran « boum » parti", "tool": "task"})");
  EXPECT_EQ(lu(r[2])["summary"], "vu c");
}

TEST(Lots, AnnulationAuMilieuDuLot) {
  Banc b;
  b.modele->reponse = [&](const Json& msgs) {
    b.modele->attendre(brief(msgs));
    return texte("jamais");
  };
  // Le parent possède son client : l'annuler le ferme, ce qui coupe les appels des enfants.
  auto p = b.parent([](OptionsAgent& o) { o.client = nullptr; });
  // Ownership is the precondition of this test: without it, cancelling the parent would not be
  // expected to close the client and the held calls would not wake.
  ASSERT_TRUE(p->_owns_client);
  // Changed once the parent has its client. A child that asked for a client of its own would get a
  // fresh model, and its calls would not show up in b.modele; seeing the four starts below
  // therefore shows that children share the parent's client.
  b.v->client_local = [](const std::string&) -> ProviderPtr { return std::make_shared<ModeleRoute>(); };
  Appels l;
  for (int i = 1; i <= 6; ++i) l.push_back({"task", tache("implement", "t" + std::to_string(i))});
  std::vector<std::string> r;
  std::thread lot([&] { r = executer_appels_task(*p, l); });
  ASSERT_TRUE(b.modele->attendre_debut({"t1", "t2", "t3", "t4"}));
  // All four places are taken and held at this point, so the cancellation finds four tasks running
  // and two waiting.
  p->cancel();
  lot.join();

  EXPECT_GE(b.modele->appelants().size(), 4u);
  EXPECT_EQ(encore_vivants(b.modele->appelants()), 0u) << "fils de sous-agent laissé vivant";
  // Zero shows that the four held calls really unwound through their guards instead of being left
  // behind.
  EXPECT_EQ(b.modele->en_cours(), 0);
  ASSERT_EQ(r.size(), 6u);
  // Running tasks report an interrupted sub-agent with their type and description. The two still
  // waiting stop at the check made before a child is built, so they carry the shorter message.
  for (int i = 0; i < 4; ++i)
    EXPECT_EQ(r[i], R"({"error": "sous-agent interrompu", "type": "implement", "description": "implement"})");
  for (int i = 4; i < 6; ++i) EXPECT_EQ(r[i], R"({"error": "requête interrompue"})");
  // Les tâches restées en file ne construisent aucun enfant.
  EXPECT_EQ(b.lignes_sous_agent().size(), 4u);
  // L'annulation vaut toujours pour le parent après le lot.
  EXPECT_THROW(p->_annulation(), AgentInterrupted);
}

// --- De bout en bout ------------------------------------------------------------------------

// Le parent planifie, lance trois enfants d'un coup (explore, implement, verify) puis conclut.
Json parent_et_enfants(const Json& msgs) {
  // Brief and result count select the step, so the function keeps no state and can serve the
  // parent and three children at once. The parent's first reply makes four calls, one for the plan
  // and three tasks, hence the test for n == 4. Its fifth result then leads to the conclusion.
  const std::string b = brief(msgs);
  const std::size_t n = nb_resultats(msgs);
  if (b == "ajoute une fonction") {
    if (n == 0)
      return appels({{"todo_write", {{"todos", Json::array({{{"id", "1"}, {"content", "Coder"}, {"status", "in_progress"}}})}}},
                     {"task", tache("explore", "repère le module", "Repérage")},
                     {"task", tache("implement", "écris f.cpp", "Écriture")},
                     {"task", tache("verify", "lance les tests", "Tests")}});
    if (n == 4)
      return appels({{"todo_write", {{"todos", Json::array({{{"id", "1"}, {"content", "Coder"}, {"status", "completed"}}})}}}});
    return texte("Fonction ajoutée et testée.");
  }
  if (b == "repère le module") return n == 0 ? appels({{"read", {{"path", "src/a.cpp"}}}}) : texte("module dans src/");
  if (b == "écris f.cpp")
    return n == 0 ? appels({{"write", {{"path", "src/f.cpp"}, {"content", "int f();"}}}}) : texte("f.cpp écrit");
  if (b == "lance les tests") return n == 0 ? appels({{"run", {{"command", "make test"}}}}) : texte("tests verts");
  // An unknown brief fails loudly, so a child started with the wrong text cannot pass unnoticed.
  throw std::runtime_error("conversation inattendue : " + b);
}

TEST(DeBoutEnBout, ParentEtEnfantsSurLeMemeClient) {
  Banc b;
  b.modele->reponse = parent_et_enfants;
  auto p = b.parent();
  EXPECT_EQ(p->ask("ajoute une fonction"), "Fonction ajoutée et testée.");

  // Les résultats des tâches sont rangés dans l'ordre des appels, entre les deux écritures du plan.
  std::vector<std::string> outils;
  std::vector<Json> taches;
  for (const auto& m : p->history.json())
    if (m["role"] == "tool") {
      outils.push_back(m["tool_name"]);
      // The content of a task result is itself JSON text, parsed here so that its fields can be
      // compared.
      if (m["tool_name"] == "task") taches.push_back(lu(m["content"]));
    }
  EXPECT_EQ(outils, (std::vector<std::string>{"todo_write", "task", "task", "task", "todo_write"}));
  ASSERT_EQ(taches.size(), 3u);
  EXPECT_EQ(json::dumps(taches[0]),
            R"({"type": "explore", "description": "Repérage", "summary": "module dans src/", "modified": []})");
  EXPECT_EQ(json::dumps(taches[1]),
            R"({"type": "implement", "description": "Écriture", "summary": "f.cpp écrit", "modified": ["src/f.cpp"]})");
  EXPECT_EQ(taches[2]["summary"], "tests verts");
  EXPECT_EQ(b.espace.lire("src/f.cpp"), "int f();");
  // The path written by the child is carried over to the parent's own list of modified files.
  EXPECT_EQ(p->_modifies, (std::vector<std::string>{"src/f.cpp"}));
  EXPECT_EQ(p->plan->lire(), R"({"todos": [{"id": "1", "content": "Coder", "status": "completed"}]})");

  // Les enfants passent par la confirmation du parent sous leur nom d'outil propre ; leurs traces
  // arrivent préfixées.
  for (const char* e : {"start:explore:read", "end:implement:write", "end:verify:run", "start:task", "end:task"})
    EXPECT_TRUE(b.a_evenement(e)) << e;
  // The confirmation receives the command from the child under the bare name run, without the type
  // prefix used in traces.
  EXPECT_NE(std::find(b.demandes.begin(), b.demandes.end(), "run make test"), b.demandes.end());
  EXPECT_EQ(b.lignes_sous_agent().size(), 3u);
  // Chaque enfant a gardé son plan à lui : celui du parent n'a que sa todo.
  EXPECT_EQ(p->plan->items().size(), 1u);
}

TEST(DeBoutEnBout, ConfirmationsDesEnfantsEnParallele) {
  Banc b;
  // Deux enfants « verify » demandent chacun une commande ; chaque demande reçoit sa propre réponse.
  b.decider = [](const std::string& nom, const Json& args) {
    // Only this exact command is refused. The decision depends on the arguments alone, so the
    // order in which the two children ask does not matter.
    return nom != "run" || args.value("command", "") != "rm -rf build";
  };
  b.modele->reponse = [](const Json& msgs) {
    const std::string c = brief(msgs);
    if (c == "parent") {
      if (nb_resultats(msgs) == 0)
        return appels({{"task", tache("verify", "make test")}, {"task", tache("verify", "rm -rf build")}});
      return texte("fin");
    }
    // The child uses its brief as its command, which ties each confirmation to one task.
    if (nb_resultats(msgs) == 0) return appels({{"run", {{"command", c}}}});
    // The child returns its tool result as its summary, which carries the outcome of the command
    // up to the parent's history.
    for (const auto& m : msgs)
      if (m["role"] == "tool") return texte(m["content"].get<std::string>());
    return texte("?");
  };
  auto p = b.parent();
  EXPECT_EQ(p->ask("parent"), "fin");
  std::vector<Json> taches;
  for (const auto& m : p->history.json())
    if (m["role"] == "tool") taches.push_back(lu(m["content"]));
  ASSERT_EQ(taches.size(), 2u);
  // The summary has two lines, plain text then JSON, and the first is enough to show that the
  // accepted command went through.
  EXPECT_EQ(texte::lignes(taches[0]["summary"].get<std::string>())[0], "exit_code: 0");
  // A refusal reaches the child as a tool result, so it goes on to conclude normally and its task
  // is not reported as failed.
  EXPECT_EQ(taches[1]["summary"], R"({"error": "commande refusée par l'utilisateur", "tool": "run"})");
}

TEST(DeBoutEnBout, AnnulationDuParentPendantLeLot) {
  Banc b;
  b.modele->reponse = [&](const Json& msgs) {
    const std::string c = brief(msgs);
    if (c == "parent") {
      Appels l;
      for (int i = 1; i <= 5; ++i) l.push_back({"task", tache("explore", "e" + std::to_string(i))});
      return appels(l);
    }
    // Children block here while the parent's own call has already returned, so the parent is
    // waiting on its batch when it is cancelled.
    b.modele->attendre(c);
    return texte("jamais");
  };
  auto p = b.parent([](OptionsAgent& o) { o.client = nullptr; });
  b.v->client_local = [](const std::string&) -> ProviderPtr { return std::make_shared<ModeleRoute>(); };
  // Taken before the request and compared afterwards: an interrupted request must leave no partial
  // exchange in the history.
  const std::size_t taille = p->history.size();
  // A plain bool is enough, because it is read after the join, which orders the write before the
  // read.
  bool interrompu = false;
  std::thread requete([&] {
    try {
      p->ask("parent");
    } catch (const AgentInterrupted&) {
      interrompu = true;
    }
  });
  ASSERT_TRUE(b.modele->attendre_debut({"e1", "e2", "e3", "e4"}));
  p->cancel();
  requete.join();
  EXPECT_TRUE(interrompu);
  EXPECT_EQ(p->history.size(), taille);
  EXPECT_GE(b.modele->appelants().size(), 4u);
  EXPECT_EQ(encore_vivants(b.modele->appelants()), 0u) << "fils de sous-agent laissé vivant";
  EXPECT_EQ(b.modele->en_cours(), 0);
  // With four places held until the cancellation, the fifth task must not have reached the model.
  EXPECT_FALSE(b.modele->commence("e5"));
}

TEST(OutilTask, CeQueLeModeleRecoit) {
  Banc b;
  auto p = b.parent();
  // Builds the tool description from the documentation and parameters of task, in the form sent
  // with a chat call.
  auto schemas = *_outils_pour_json(std::vector<OutilPtr>{p->tools->outil("task")});
  const Json& f = schemas[0]["function"];
  EXPECT_EQ(f["name"], "task");
  // Indentation is stripped from each line and the argument section is gone, since its entries
  // move to the parameters checked next.
  EXPECT_EQ(f["description"],
            "Lance un sous-agent autonome (sans l'historique parent).\n\n"
            "Types :\n"
            "explore — lecture seule (cartographier, chercher).\n"
            "implement — écrire / éditer des fichiers.\n"
            "verify — lire et lancer run (tests, compile).");
  // Each line of the argument section becomes the description of the parameter with the same name,
  // and str becomes string.
  EXPECT_EQ(json::dumps(f["parameters"]["properties"]),
            R"({"type": {"type": "string", "description": "explore | implement | verify."}, )"
            R"("prompt": {"type": "string", "description": "Brief complet et autonome pour le sous-agent."}, )"
            R"("description": {"type": "string", "description": "Titre court (traces CLI)."}})");
}

// --- Par le fournisseur local, contre un faux serveur de modèle --------------------------------

// Faux serveur Ollama : /api/chat répond d'après la conversation reçue. Les appels dont le brief est
// dans `retenus` attendent que `seuil` appels soient en vol en même temps (ou la fin du test).
struct ServeurModele {
  test::FauxServeurHttp s;
  std::function<Json(const Json& messages)> reponse;
  std::set<std::string> retenus;
  // High enough that these tests do not reach it: unless a test lowers it, retained calls wait
  // until the server is destroyed.
  int seuil = 1000;
  std::mutex m;
  std::condition_variable cv;
  int en_vol = 0, max_en_vol = 0;
  bool atteint = false, fin = false;

  ServeurModele() {
    s.gestionnaire([this](const test::RequeteRecue& r) {
      if (r.chemin != "/api/chat") return test::ReponseScriptee::json(R"({"error": "inconnu"})", 404);
      const Json corps = lu(r.corps);
      const Json& messages = corps["messages"];
      {
        std::unique_lock l(m);
        max_en_vol = std::max(max_en_vol, ++en_vol);
        // Stays true once reached. The second calls of the same briefs are retained briefs too,
        // and they would block if four had to be in flight again.
        if (en_vol >= seuil) atteint = true;
        cv.notify_all();
        // The call has already been counted, so the one that reaches the threshold releases the
        // others and does not wait itself.
        if (retenus.count(brief(messages))) cv.wait(l, [&] { return atteint || fin; });
      }
      // Computed without the lock, so replies are prepared in parallel and the count of calls in
      // flight stays true to life.
      Json message = reponse(messages);
      {
        std::lock_guard l(m);
        --en_vol;
        cv.notify_all();
      }
      return test::ReponseScriptee::json(json::dumps(Json{{"model", corps["model"]}, {"message", message}, {"done", true}}));
    });
  }
  ~ServeurModele() {
    {
      std::lock_guard l(m);
      // Set before the server is stopped, so that handlers still waiting can wake and return. The
      // inner block also releases the lock first, because they need it to leave.
      fin = true;
    }
    cv.notify_all();
    s.arreter();
  }
  bool attendre_en_vol(int n) {
    std::unique_lock l(m);
    // True as soon as n calls are in flight together, false after ten seconds.
    return cv.wait_for(l, 10s, [&] { return en_vol >= n; });
  }
  // Les noms d'outils envoyés avec chaque appel d'un brief.
  std::vector<std::vector<std::string>> outils_de(const std::string& b) const {
    std::vector<std::vector<std::string>> r;
    for (const auto& req : s.requetes()) {
      if (req.chemin != "/api/chat") continue;
      const Json corps = lu(req.corps);
      if (brief(corps["messages"]) != b) continue;
      std::vector<std::string> noms;
      // A call sent without tools yields an empty list, so it still counts as one call in the
      // result.
      for (const auto& t : corps.value("tools", Json::array())) noms.push_back(t["function"]["name"]);
      r.push_back(noms);
    }
    return r;
  }
};

TEST(ServeurModele, QuatreEnfantsAppellentLeMemeClientEnMemeTemps) {
  Banc b;
  ServeurModele serveur;
  serveur.retenus = {"a", "b", "c", "d"};
  // Holds the first calls of the four children until all are in flight, so the test cannot get
  // past this point if they run one by one.
  serveur.seuil = 4;
  serveur.reponse = [](const Json& msgs) {
    const std::string c = brief(msgs);
    if (c == "quatre recherches") {
      if (nb_resultats(msgs) == 0) {
        std::vector<std::pair<std::string, Json>> l;
        for (const char* x : {"a", "b", "c", "d"}) l.push_back({"task", tache("explore", x, std::string("é") + x)});
        return appels(l);
      }
      std::string vus;
      for (const auto& m : msgs)
        if (m["role"] == "tool") vus += lu(m["content"])["summary"].get<std::string>() + " ";
      return texte(vus);
    }
    if (nb_resultats(msgs) == 0) return appels({{"read", {{"path", c + ".txt"}}}});
    return texte("trouvé " + c);
  };
  // The real local client talks to the fake server, and the same instance serves the parent and
  // its four children.
  ProviderPtr client = client_local(serveur.s.url());
  auto p = b.parent([&](OptionsAgent& o) { o.client = client; });
  EXPECT_EQ(p->ask("quatre recherches"), "trouvé a trouvé b trouvé c trouvé d ");
  EXPECT_EQ(serveur.max_en_vol, 4);
  // Two calls per child, one leading to the read and one to the conclusion, both carrying the same
  // tool list.
  EXPECT_EQ(serveur.outils_de("a"), (std::vector<std::vector<std::string>>{{"read", "todo_write", "todo_read"},
                                                                          {"read", "todo_write", "todo_read"}}));
  EXPECT_EQ(serveur.outils_de("quatre recherches")[0],
            (std::vector<std::string>{"read", "write", "edit", "mkdir", "run", "todo_write", "todo_read", "task"}));
  for (const char* e : {"start:explore:read", "end:explore:read"}) EXPECT_TRUE(b.a_evenement(e)) << e;
}

TEST(ServeurModele, AnnulerLeParentCoupeLesAppelsDesEnfants) {
  Banc b;
  ServeurModele serveur;
  serveur.retenus = {"e1", "e2", "e3", "e4", "e5", "e6"};
  serveur.reponse = [](const Json& msgs) {
    if (brief(msgs) == "parent") {
      std::vector<std::pair<std::string, Json>> l;
      for (int i = 1; i <= 6; ++i) l.push_back({"task", tache("verify", "e" + std::to_string(i))});
      return appels(l);
    }
    return texte("jamais");
  };
  // Le parent possède son client local : l'annuler le ferme, et avec lui les appels en vol des enfants.
  b.v->client_local = [](const std::string& hote) { return client_local(hote); };
  auto p = b.parent([&](OptionsAgent& o) {
    o.client = nullptr;
    o.host = serveur.s.url();
  });
  ASSERT_TRUE(p->_owns_client);
  const std::size_t taille = p->history.size();
  bool interrompu = false;
  std::thread requete([&] {
    try {
      p->ask("parent");
    } catch (const AgentInterrupted&) {
      interrompu = true;
    }
  });
  // The parent's own call has been answered by then, so four in flight means four children waiting
  // for a reply.
  ASSERT_TRUE(serveur.attendre_en_vol(4));
  p->cancel();
  requete.join();
  EXPECT_TRUE(interrompu);
  EXPECT_EQ(p->history.size(), taille);
  EXPECT_EQ(serveur.max_en_vol, 4);
  // No request for e5 ever reached the server, and the four status lines below show that the
  // waiting tasks built no child.
  EXPECT_TRUE(serveur.outils_de("e5").empty());
  EXPECT_EQ(b.lignes_sous_agent().size(), 4u);
}

TEST(ServeurModele, EnfantsSurLesVraisOutilsDeFichiers) {
  test::HomeTemp home;
  test::EspaceTemp espace;
  ServeurModele serveur;
  serveur.retenus = {"f1", "f2", "f3", "f4"};
  serveur.seuil = 4;
  serveur.reponse = [](const Json& msgs) {
    const std::string c = brief(msgs);
    const std::size_t n = nb_resultats(msgs);
    if (c == "écris quatre fichiers") {
      // The parent concludes as soon as any result is present, since its five tasks come back
      // together.
      if (n > 0) return texte("fait");
      std::vector<std::pair<std::string, Json>> l;
      for (const char* f : {"f1", "f2", "f3", "f4"}) l.push_back({"task", tache("implement", f)});
      // Asks for a write from an explore task, whose tools do not include it. The last check
      // confirms that no file appeared.
      l.push_back({"task", tache("explore", "ose écrire")});
      return appels(l);
    }
    if (n > 0) return texte("ok " + c);
    // The path comes from the brief, so the four writers touch different files in the same folder
    // while running side by side.
    const std::string chemin = c == "ose écrire" ? "interdit.txt" : "src/" + c + ".txt";
    return appels({{"write", {{"path", chemin}, {"content", "contenu " + c}}}});
  };
  // Built without the bench, so the agent uses the default collaborators and the file tools that
  // come with them.
  auto p = Agent::files({.workspace = espace.racine().string(), .client = client_local(serveur.s.url())});
  EXPECT_EQ(p->ask("écris quatre fichiers"), "fait");
  EXPECT_EQ(serveur.max_en_vol, 4);
  // The order is that of the tasks, whichever child finished first.
  EXPECT_EQ(p->_modifies, (std::vector<std::string>{"src/f1.txt", "src/f2.txt", "src/f3.txt", "src/f4.txt"}));
  for (const char* f : {"f1", "f2", "f3", "f4"})
    EXPECT_EQ(espace.lire(std::string("src/") + f + ".txt"), std::string("contenu ") + f);
  EXPECT_FALSE(espace.existe("interdit.txt"));
}

}  // namespace
}  // namespace velmora
