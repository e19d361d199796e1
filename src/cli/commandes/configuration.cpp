/*
 * Prints the settings as one aligned block: first the values in force, read from the session and
 * its agent, then the matching environment variables or their defaults. The two groups can differ,
 * because the environment is read again at each call while the session keeps its own values.
 */
#include "cli/commandes/configuration.hpp"

#include <cstdlib>

#include "cli/commandes/affichage.hpp"
#include "socle/texte.hpp"

namespace velmora::commandes {

namespace {

// La valeur d'une variable posée, même vide ; sinon la valeur par défaut donnée.
template <class Defaut>
std::string variable(const char* nom, Defaut defaut) {
  const char* v = std::getenv(nom);
  // The default comes as a callable, so it is computed only when the variable is not set.
  return v != nullptr ? std::string(v) : defaut();
}

}  // namespace

void config(Session& session, const std::vector<std::string>& args) {
  const std::string sous = args.empty() ? "show" : texte::minuscules(args[0]);
  if (sous != "show") {
    out("Sous-commande inconnue — show", true);
    return;
  }
  const Agent& a = *session.agent;
  const std::vector<std::string> l = {
      "model           : " + session.model.get(),
      "ollama_host     : " + session.ollama_host,
      "workspace       : " + a.workspace,
      "max_tool_rounds : " + std::to_string(a.max_rounds),
      "context_char_budget : " + std::to_string(a.context_char_budget),
      "ask_char_budget : " + std::to_string(a.ask_char_budget) + " (0 = désactivé)",
      "OLLAMA_MODEL    : " + variable("OLLAMA_MODEL", [] { return DEFAULT_MODEL(); }),
      "OLLAMA_HOST     : " + variable("OLLAMA_HOST", [] { return DEFAULT_HOST(); }),
      "MAX_TOOL_ROUNDS : " + variable("MAX_TOOL_ROUNDS", [] { return std::to_string(MAX_TOOL_ROUNDS()); }),
      "CONTEXT_CHAR_BUDGET : " + variable("CONTEXT_CHAR_BUDGET", [] { return std::to_string(CONTEXT_CHAR_BUDGET()); }),
      "ASK_CHAR_BUDGET : " + variable("ASK_CHAR_BUDGET", [] { return std::to_string(ASK_CHAR_BUDGET()); }) +
          " (0 = off)",
  };
  // Sanitising the joined block in one go works because assainir keeps line ends; the block holds
  // no colour codes that it would alter.
  out(texte::assainir(texte::joindre(l, "\n")));
}

}  // namespace velmora::commandes
