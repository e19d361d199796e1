#include "agent/plan.hpp"

#include <gtest/gtest.h>

#include "agent/fournisseur.hpp"
#include "agent/registre.hpp"
#include "outils/textes.hpp"
#include "socle/json.hpp"
#include "socle/texte.hpp"

namespace velmora {
namespace {

using Json = velmora::json::Valeur;

using test::lu;
using test::repeter;

TEST(Plan, Vide) {
  Plan p;
  EXPECT_TRUE(p.vide());
  EXPECT_EQ(p.render(), "");
  EXPECT_EQ(p.lire(), R"({"todos": []})");
}

TEST(Plan, Erreurs) {
  struct Cas {
    Json todos;
    const char* message;
  } cas[] = {
      {Json(), "todos requis"},
      {Json(""), "todos: JSON invalide"},
      {Json("  "), "todos: JSON invalide"},
      {Json("{pas json"), "todos: JSON invalide"},
      {lu(R"({"id": "a", "content": "x"})"), "todos: liste attendue"},
      {Json(3), "todos: liste attendue"},
      {Json(false), "todos: liste attendue"},
      {Json("\"[]\""), "todos: liste attendue"},  // décodé une seule fois
      {lu(R"([1])"), "todos: chaque entrée doit être un objet"},
      {lu(R"([{"id": 0, "content": "x"}])"), "todos: id requis"},
      {lu(R"([{"id": false, "content": "x"}])"), "todos: id requis"},
      {lu(R"([{"id": "a", "content": "   "}])"), "todos: content requis"},
      {lu(R"([{"id": "a", "content": "x", "status": "   "}])"), "todos: status invalide ()"},
      {lu(R"([{"id": "a", "content": "x", "status": "fini"}])"), "todos: status invalide (fini)"},
  };
  for (const auto& c : cas) {
    Plan p;
    p.ecrire(lu(R"([{"id": "z", "content": "garde"}])"));
    auto r = _parser_todos(c.todos);
    ASSERT_TRUE(std::holds_alternative<std::string>(r)) << c.message;
    EXPECT_EQ(std::get<std::string>(r), c.message);
    Json e = Json::object();
    e["error"] = c.message;
    EXPECT_EQ(p.ecrire(c.todos), json::dumps(e));
    EXPECT_EQ(p.lire(), R"({"todos": [{"id": "z", "content": "garde", "status": "pending"}]})");
  }
}

TEST(Plan, NormalisationDesEntrees) {
  Plan p;
  std::string long_texte(450, 'x');
  p.ecrire(Json(R"({"todos": [{"id": 7, "content": " été ", "status": " Completed ", "autre": 1},)"
                R"({"id": "b", "content": ")" + long_texte + R"(", "status": null}]})"));
  auto items = p.items();
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(json::dumps(items[0]), R"({"id": "7", "content": "été", "status": "completed"})");
  EXPECT_EQ(items[1]["content"].get<std::string>().size(), 400u);
  EXPECT_EQ(items[1]["status"], "pending");
  items[0]["status"] = "cancelled";  // une copie
  EXPECT_EQ(p.items()[0]["status"], "completed");
  // Une entrée fautive en troisième position laisse tout le plan intact.
  std::string avant = p.lire();
  p.ecrire(lu(R"([{"id": "c", "content": "1"}, {"id": "d", "content": "2"}, {"id": "e"}])"), false);
  EXPECT_EQ(p.lire(), avant);
}

TEST(Plan, FusionEtRemplacement) {
  auto ids = [](const Plan& p) {
    std::string s;
    for (const auto& i : p.items()) s += i["id"].get<std::string>() + "=" + i["content"].get<std::string>() + " ";
    return s;
  };
  Plan p;
  p.ecrire(lu(R"([{"id": "a", "content": "1"}, {"id": "b", "content": "2"}])"));
  p.ecrire(lu(R"([{"id": "b", "content": "2b"}, {"id": "c", "content": "3"}])"));
  EXPECT_EQ(ids(p), "a=1 b=2b c=3 ");
  std::string r = p.ecrire(Json::array());
  EXPECT_EQ(ids(p), "a=1 b=2b c=3 ");
  EXPECT_EQ(r, p.lire());
  p.ecrire(lu(R"([{"id": "a", "content": "x"}, {"id": "a", "content": "y"}])"));
  EXPECT_EQ(ids(p), "a=y b=2b c=3 ");
  p.ecrire(lu(R"([{"id": "c", "content": "seul"}])"), false);
  EXPECT_EQ(ids(p), "c=seul ");
  p.ecrire(lu(R"([{"id": "d", "content": "1"}, {"id": "d", "content": "2"}])"), false);
  EXPECT_EQ(ids(p), "d=1 d=2 ");
  // Un id présent deux fois : la fusion remplace la dernière occurrence.
  p.ecrire(lu(R"([{"id": "d", "content": "3"}])"));
  EXPECT_EQ(ids(p), "d=1 d=3 ");
  p.ecrire(Json::array(), false);
  EXPECT_TRUE(p.vide());
}

TEST(Plan, RenduEtTexteJson) {
  Plan p;
  p.ecrire(Json(R"([{"id": "1", "content": "Lire \"é\"", "status": "in_progress"}, {"id": "2", "content": "b"}])"));
  EXPECT_EQ(p.render(), "Plan:\n- [in_progress] 1: Lire \"é\"\n- [pending] 2: b");
  EXPECT_EQ(p.render(0), "");
  EXPECT_EQ(p.render(3), "Pla");
  EXPECT_EQ(p.lire(),
            R"({"todos": [{"id": "1", "content": "Lire \"é\"", "status": "in_progress"}, )"
            R"({"id": "2", "content": "b", "status": "pending"}]})");
  Plan grand;
  Json l = Json::array();
  for (int i = 0; i < 10; ++i) l.push_back({{"id", std::to_string(i)}, {"content", repeter("é", 200)}});
  grand.ecrire(l);
  EXPECT_EQ(texte::longueur(grand.render()), 1200u);
}

// Les outils du plan tels que le modèle les appelle : à travers le registre.
struct Outils {
  std::shared_ptr<Plan> plan = std::make_shared<Plan>();
  Tools tools{outils_plan(plan)};
  std::string ecrire(const Json& args) { return tools.run("todo_write", args); }
};

TEST(OutilsPlan, PaireEtDocumentation) {
  Outils o;
  EXPECT_EQ(o.tools.names(), (std::vector<std::string>{"todo_write", "todo_read"}));
  auto ecrire = o.tools.outil("todo_write");
  EXPECT_EQ(ecrire->documentation,
            "Crée ou met à jour le plan de tâches de la requête.\n\n"
            "Utilise un plan (≥2 todos) avant d'écrire plusieurs fichiers.\n"
            "Status : pending, in_progress, completed, cancelled.\n\n"
            "Args:\n"
            "    todos: Liste d'objets {id, content, status}, ou JSON équivalent.\n"
            "    merge: True = fusionner par id ; False = remplacer tout le plan.");
  ASSERT_EQ(ecrire->parametres.size(), 2u);
  EXPECT_EQ(ecrire->parametres[0].type, "");
  EXPECT_FALSE(ecrire->parametres[0].defaut);
  EXPECT_EQ(ecrire->parametres[1].type, "bool");
  EXPECT_EQ(ecrire->parametres[1].defaut, Json(true));
  EXPECT_EQ(o.tools.outil("todo_read")->documentation, "Lit le plan de tâches courant (id, content, status).");
  EXPECT_TRUE(o.tools.outil("todo_read")->parametres.empty());
}

TEST(OutilsPlan, ValeurDeVeriteDeMerge) {
  struct Cas {
    Json merge;
    const char* attendu;  // ids après l'écriture de « b » sur un plan « a »
  } cas[] = {
      {Json(), "a b"},  // absent : défaut vrai
      {Json(true), "a b"},
      {Json("false"), "a b"},  // texte non vide : vrai
      {Json("0"), "a b"},
      {Json(false), "b"},
      {Json(0), "b"},
      {Json(""), "b"},
      {Json::array(), "b"},
  };
  for (const auto& c : cas) {
    Outils o;
    o.ecrire({{"todos", lu(R"([{"id": "a", "content": "1"}])")}});
    Json args = {{"todos", lu(R"([{"id": "b", "content": "2"}])")}};
    if (!c.merge.is_null()) args["merge"] = c.merge;
    const Json r = lu(o.ecrire(args));
    std::string ids;
    for (const auto& t : r["todos"]) ids += (ids.empty() ? "" : " ") + t["id"].get<std::string>();
    EXPECT_EQ(ids, c.attendu) << json::dumps(c.merge);
  }
}

TEST(OutilsPlan, TexteEtListeEquivalents) {
  Outils par_texte, par_liste;
  const char* todos = R"([{"id": "1", "content": "Écrire", "status": "In_Progress "}])";
  std::string a = par_texte.ecrire({{"todos", todos}});
  std::string b = par_liste.ecrire({{"todos", lu(todos)}});
  EXPECT_EQ(a, b);
  EXPECT_EQ(a, R"({"todos": [{"id": "1", "content": "Écrire", "status": "in_progress"}]})");
  EXPECT_EQ(par_texte.tools.run("todo_read"), a);
}

TEST(OutilsPlan, EchecsEtArguments) {
  Outils o;
  EXPECT_EQ(o.tools.run("todo_read"), R"({"todos": []})");
  o.ecrire({{"todos", lu(R"([{"id": "a", "content": "1"}])")}});
  // Un échec rend l'erreur seule, sans le plan, et ne touche à rien.
  EXPECT_EQ(o.ecrire({{"todos", lu(R"([{"id": "b", "content": "é", "status": "fait"}])")}}),
            R"j({"error": "todos: status invalide (fait)"})j");
  EXPECT_EQ(o.plan->lire(), R"({"todos": [{"id": "a", "content": "1", "status": "pending"}]})");
  // `todos` manquant : le registre refuse l'appel.
  EXPECT_EQ(o.ecrire({{"merge", true}}),
            R"({"error": "argument requis: todos. Paramètres : todos, merge", "tool": "todo_write"})");
  // Un seul argument inconnu non vide tient lieu de `todos`.
  o.ecrire({{"items", lu(R"([{"id": "c", "content": "3"}])")}, {"merge", false}});
  EXPECT_EQ(o.plan->lire(), R"({"todos": [{"id": "c", "content": "3", "status": "pending"}]})");
}

TEST(OutilsPlan, DeuxPlansSepares) {
  Outils un, deux;
  un.ecrire({{"todos", lu(R"([{"id": "a", "content": "1"}])")}});
  EXPECT_EQ(deux.tools.run("todo_read"), R"({"todos": []})");
  EXPECT_EQ(un.tools.run("todo_read"), un.plan->lire());
  // Deux paires sur le même plan le partagent.
  Tools autre(outils_plan(un.plan));
  EXPECT_EQ(autre.run("todo_read"), un.plan->lire());
}

TEST(OutilsPlan, CeQueLeModeleRecoit) {
  auto plan = std::make_shared<Plan>();
  auto schemas = *_outils_pour_json(outils_plan(plan));
  ASSERT_EQ(schemas.size(), 2u);
  const Json& ecrire = schemas[0]["function"];
  EXPECT_EQ(ecrire["name"], "todo_write");
  EXPECT_EQ(ecrire["description"],
            "Crée ou met à jour le plan de tâches de la requête.\n\n"
            "Utilise un plan (≥2 todos) avant d'écrire plusieurs fichiers.\n"
            "Status : pending, in_progress, completed, cancelled.");
  EXPECT_EQ(json::dumps(ecrire["parameters"]["properties"]),
            R"({"todos": {"type": "string", "description": "Liste d'objets {id, content, status}, ou JSON équivalent."}, )"
            R"("merge": {"type": "boolean", "description": "True = fusionner par id ; False = remplacer tout le plan."}})");
  EXPECT_FALSE(ecrire["parameters"]["properties"]["merge"].contains("default"));
  const Json& lire = schemas[1]["function"];
  EXPECT_EQ(lire["name"], "todo_read");
  EXPECT_EQ(lire["description"], "Lit le plan de tâches courant (id, content, status).");
  EXPECT_EQ(lire["parameters"]["properties"], Json::object());
}

}  // namespace
}  // namespace velmora
