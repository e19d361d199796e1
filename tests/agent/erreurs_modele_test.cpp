/*
 * Sorts model errors into classes and checks the advice given to the user. One table feeds the
 * same exception to four functions, so a row shows how the classes combine: request too large,
 * server failure, broken tool JSON, and the resulting hint.
 */
#include "agent/erreurs_modele.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

#include "agent/fournisseur.hpp"

namespace velmora {
namespace {

struct Cas {
  std::string code;  // vide : pas une CloudError
  std::string message;
  bool trop_gros, serveur, json_casse;
  std::string indice;
};

TEST(ErreursModele, ClassementEtIndices) {
  const std::string casse = "Le modèle a cassé le JSON d'un outil. Réessaie avec des modifications plus courtes, ou "
                            "change de modèle (/model).";
  // A known code settles the hint before the message does: auth_required with a 500 counts as a
  // server error but keeps its own advice. Codes are compared with their case, so
  // CONTEXT_TOO_LARGE matches nothing, while message text is matched without it. When broken JSON
  // comes with a 500, the JSON advice wins.
  Cas cas[] = {
      {"request_too_large", "peu importe", true, false, false, "Ce prompt n'est pas décompté."},
      {"", "Trop De Messages dans la requête", true, false, false, "Ce prompt n'est pas décompté."},
      {"CONTEXT_TOO_LARGE", "x", false, false, false, ""},
      {"", "plafond par appel dépassé", true, false, false, ""},
      {"", "invalid character 'x' (status code: 400)", false, false, true, casse},
      {"", "unterminated string", false, false, false, ""},
      {"", "invalid character in json (status code: 500)", false, true, true, casse},
      {"auth_required", "status code: 500", false, true, false, "Le mode local reste disponible."},
      {"invalid_tools", "x", false, false, false, "Trop d'outils MCP pour Cloud. /mcp tools puis /mcp disable <serveur>."},
      {"", "Internal Server Error", false, true, false,
       "Le serveur du modèle a refusé la requête. Réessaie, ou /reset si ça se répète."},
      {"", "model 'ministral-3:3b' not found", false, false, false, "ollama pull ministral-3:3b"},
      {"", "Connection reset by peer", false, false, false, "Démarre Ollama (ollama serve), puis réessaie."},
      {"", "", false, false, false, ""},
  };
  for (const auto& c : cas) {
    std::unique_ptr<std::exception> e;
    // Held through the base class, as the functions receive it, so the code of a CloudError has to
    // be found from its dynamic type.
    if (c.code.empty()) e = std::make_unique<std::runtime_error>(c.message);
    else e = std::make_unique<CloudError>(c.message, c.code);
    EXPECT_EQ(_contexte_trop_gros(*e), c.trop_gros) << c.message;
    EXPECT_EQ(_erreur_serveur(*e), c.serveur) << c.message;
    EXPECT_EQ(json_outil_invalide(*e), c.json_casse) << c.message;
    EXPECT_EQ(ask_error_hint(*e, "ministral-3:3b"), c.indice) << c.message;
  }
}

}  // namespace
}  // namespace velmora
