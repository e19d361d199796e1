/*
 * Runs the cloud account command: cloud_cmd picks the action, and login, registration and usage
 * each send one request and print the outcome through dire. Login and registration first obtain
 * credentials from identifiants; login then stores the token, email and service address with
 * ecrire_session. Usage asks jeton_cloud for a token before sending anything, and its amounts pass
 * through formater_credits. A CloudError is turned into an error line by the handler that made the
 * call.
 */
#include "cli/commandes/nuage.hpp"

#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "agent/fournisseur.hpp"
#include "cli/commandes/affichage.hpp"
#include "cli/console/console.hpp"
#include "cli/saisie.hpp"
#include "socle/reglages.hpp"
#include "socle/texte.hpp"

namespace velmora::commandes {

namespace {

using Json = json::Valeur;

// Les lignes de /cloud portent des messages et des champs venus du service : assainies entières (elles
// ne portent aucun style à nous).
void dire(std::string_view texte_ligne, bool err = false) { out(texte::assainir(texte_ligne), err); }

const char* const USAGE_CLOUD = "Usage : /cloud login | register | logout | status | usage";

// Chiffres groupés par trois, séparés par un blanc.
std::string grouper(unsigned long long n) {
  std::string s = std::to_string(n);
  std::string r;
  // The first group takes the one or two leftover digits, or three when the length divides evenly,
  // which avoids a leading blank: 1234567 has seven digits, so "1" comes first, then "234" and
  // "567".
  const std::size_t tete = s.size() % 3 == 0 ? 3 : s.size() % 3;
  r.append(s, 0, tete);
  for (std::size_t i = tete; i < s.size(); i += 3) {
    r += ' ';
    r.append(s, i, 3);
  }
  return r;
}

// Identifiants : le mot donné tel quel, sinon la question (courriel rogné, mot de passe masqué). En plein
// écran, les deux questions sont posées dans le champ de saisie de l'écran (mot de passe masqué, ni
// journal ni historique). Sortie : absente quand une question est annulée (Échap, Ctrl-C, fin de
// l'entrée) : la ligne « · connexion annulée » est alors écrite et rien n'est envoyé.
std::optional<std::pair<std::string, std::string>> identifiants(const std::vector<std::string>& args) {
  std::optional<std::string> email = args.empty() ? saisie::poser_question("email : ", false) : args[0];
  std::optional<std::string> mot_de_passe;
  // The password is asked for only once an email is present. A cancelled email leaves this one
  // absent too, so the single test below covers both questions.
  if (email) mot_de_passe = args.size() < 2 ? saisie::poser_question("mot de passe : ", true) : args[1];
  if (!mot_de_passe) {
    console::show_status("connexion annulée");
    return std::nullopt;
  }
  // Only an email typed at the prompt is trimmed; words from the command line and the password are
  // kept exactly as given.
  return std::pair{args.empty() ? texte::trim(*email) : std::move(*email), std::move(*mot_de_passe)};
}

}  // namespace

std::string formater_credits(const Json& micro) {
  std::int64_t m = 0;
  if (reglages::vrai(micro)) m = reglages::entier_souple(micro).value_or(0);
  const bool negatif = m < 0;
  // The sign is removed in unsigned arithmetic because negating the smallest 64-bit value as a
  // signed number would overflow.
  const unsigned long long a = negatif ? 0ULL - static_cast<unsigned long long>(m) : static_cast<unsigned long long>(m);
  std::string chiffres;
  bool un = false;
  // Non-zero amounts under ten credits keep one decimal, a tenth being 1000 microdollars: 5400
  // gives (5400 + 500) / 1000 = 5, shown as "0,5". Zero takes the other branch and prints without
  // a decimal.
  if (a > 0 && a < 10 * static_cast<unsigned long long>(_CREDIT_MICROUSD)) {
    const unsigned long long dixiemes = (a + 500) / 1000;  // moitiés arrondies vers le haut
    chiffres = std::to_string(dixiemes / 10) + "," + std::to_string(dixiemes % 10);
    un = dixiemes == 10;
  } else {
    // Whole credits, halves rounded up: 12345678 gives 1234 with 5678 left over, so 1235, printed
    // as "1 235 crédits".
    const unsigned long long unites = a / 10000 + (a % 10000 >= 5000 ? 1 : 0);
    chiffres = grouper(unites);
    un = unites == 1;
  }
  return (negatif ? "\u2212" : "") + chiffres + (un ? " crédit" : " crédits");
}

namespace cmd_cloud {

void _afficher_usage(const Json& payload) {
  std::int64_t bps = 0;
  auto it = payload.find("percent_bps");
  if (it != payload.end() && reglages::vrai(*it)) {
    auto v = reglages::entier_souple(*it);
    // Thrown before the first dire, so an unreadable percentage never leaves a half-printed block.
    // A missing or falsy field counts as zero instead.
    if (!v) throw ErreurUsage("Réponse d'usage illisible : percent_bps n'est pas un entier.");
    bps = *v;
  }
  const double pct = static_cast<double>(bps) / 100.0;
  const double cases_brutes = std::nearbyint(pct / 5.0);  // arrondi au pair (mode par défaut)
  // Twenty cells stand for 5% each. 6250 gives 62.5%, then 12.5 cells, rounded to the even 12.
  // Clamping comes before the conversion, so 12000 fills the bar while the text still says 120%.
  const int cases = static_cast<int>(std::clamp(cases_brutes, 0.0, 20.0));
  std::string barre;
  for (int i = 0; i < 20; ++i) barre += i < cases ? "█" : "░";
  const long long pct_affiche = static_cast<long long>(std::nearbyint(pct));
  // A missing key yields a null value, which formater_credits shows as zero and which suppresses
  // the renewal line.
  auto champ = [&](const char* cle) {
    auto c = payload.find(cle);
    return c == payload.end() ? Json() : *c;
  };
  dire("Crédits");
  dire(barre + " " + std::to_string(pct_affiche) + "%");
  dire(formater_credits(champ("used_microusd")) + " utilisés");
  dire(formater_credits(champ("remaining_microusd")) + " restants");
  const Json fin = champ("current_period_end");
  if (!fin.is_null()) {
    const std::string t = texte::texte_de(fin);
    if (!t.empty()) dire("Renouvellement : " + texte::debut(t, 10));
  }
  // Tests the raw value, not the rounded one: 9960 displays 100% with a full bar but doesn't
  // announce exhausted credits.
  if (bps >= 10000) {
    dire("Crédits du mois épuisés.");
    dire("Le mode local reste disponible.");
  }
}

std::string _message(const std::optional<Json>& payload, int status) { return message_erreur_compte(status, payload); }

void _login(const std::vector<std::string>& args) {
  const auto lus = identifiants(args);
  if (!lus) return;
  const auto& [email, mot_de_passe] = *lus;
  ResultatCloud r;
  try {
    r = appel_cloud("POST", api::LOGIN, Json{{"email", email}, {"password", mot_de_passe}});
  } catch (const CloudError& e) {
    dire(e.what(), true);
    return;
  }
  const bool objet = r.payload && r.payload->is_object();
  // The order of the tests matters: the payload is dereferenced only after it is known to exist
  // and to be an object. A success status without a usable token is then handled as a failed
  // login.
  const bool jeton = objet && r.payload->contains("token") && reglages::vrai((*r.payload)["token"]);
  if (r.status >= 400 || !objet || !jeton) {
    dire(_message(r.payload, r.status), true);
    return;
  }
  const Json& p = *r.payload;
  // The email returned by the service replaces the one entered when it is present and non-empty,
  // so the stored session shows the account's own spelling.
  std::string courriel = email;
  if (p.contains("user") && p["user"].is_object() && p["user"].contains("email") && reglages::vrai(p["user"]["email"]))
    courriel = texte::texte_de(p["user"]["email"]);
  ecrire_session(Json{{"token", texte::texte_de(p["token"])}, {"email", courriel}, {"api_url", url_cloud()}});
  dire("Session Cloud ouverte. Le mode local reste disponible.");
}

void _register(const std::vector<std::string>& args) {
  const auto lus = identifiants(args);
  if (!lus) return;
  const auto& [email, mot_de_passe] = *lus;
  ResultatCloud r;
  try {
    r = appel_cloud("POST", api::REGISTER, Json{{"email", email}, {"password", mot_de_passe}});
  } catch (const CloudError& e) {
    dire(e.what(), true);
    return;
  }
  // Only the status decides here; the body is read just to build an error message. No session is
  // written, hence the invitation to log in.
  if (r.status >= 400) {
    dire(_message(r.payload, r.status), true);
    return;
  }
  dire("Compte créé. /cloud login pour ouvrir une session.");
}

void _usage() {
  const std::string jeton = jeton_cloud();
  if (jeton.empty()) {
    dire("Pas de session Cloud. /cloud login — le mode local n'en a pas besoin.");
    return;
  }
  ResultatCloud r;
  try {
    OptionsCloud o;
    o.token = jeton;
    r = appel_cloud("GET", api::USAGE, std::nullopt, o);
  } catch (const CloudError& e) {
    dire(e.what(), true);
    return;
  }
  if (r.status >= 400 || !r.payload || !r.payload->is_object()) {
    dire(_message(r.payload, r.status), true);
    return;
  }
  // Un corps qui n'est pas du JSON n'est pas un usage nul : c'est une réponse illisible.
  if (!r.corps_json) {
    dire("Réponse d'usage illisible (" + std::to_string(r.status) + ").", true);
    return;
  }
  try {
    // The block checks the percentage before printing, so this error line appears alone.
    _afficher_usage(*r.payload);
  } catch (const ErreurUsage& e) {
    dire(e.what(), true);
  }
}

void _status(Session& session) {
  const Json s = lire_session();
  std::string compte = "non connecté";
  if (s.contains("email") && reglages::vrai(s["email"])) compte = texte::texte_de(s["email"]);
  dire(std::string("Mode agent : ") + (session.agent && session.agent->_cloud.load() ? "cloud" : "local"));
  dire("Compte Cloud : " + compte);
  dire("API : " + url_cloud());
  // The local facts are already printed when the request starts, so a network failure can't hide
  // them. Without a token, no request is made.
  if (!jeton_cloud().empty()) _usage();
}

}  // namespace cmd_cloud

void cloud_cmd(Session& session, const std::vector<std::string>& args) {
  using namespace cmd_cloud;
  const std::string action = args.empty() ? std::string("status") : texte::minuscules(args.front());
  const std::vector<std::string> reste = args.size() > 1 ? std::vector<std::string>(args.begin() + 1, args.end())
                                                          : std::vector<std::string>{};
  if (action == "login") {
    _login(reste);
  } else if (action == "register") {
    _register(reste);
  } else if (action == "logout") {
    oublier_session();
    // Checked after the stored session is dropped and before jeton_cloud, so that a token supplied
    // by the environment isn't reported as a failed erasure. A value made only of blanks counts as
    // unset.
    const char* env = std::getenv("VELMORA_CLOUD_TOKEN");
    if (env != nullptr && !texte::trim(env).empty()) {
      dire("Session Cloud fermée ici, mais VELMORA_CLOUD_TOKEN reste défini : ce jeton reste en vigueur.");
    } else if (!jeton_cloud().empty()) {
      dire("Le jeton Cloud n'a pas pu être effacé : la session reste ouverte.", true);
    } else {
      dire("Session Cloud fermée. Le mode local continue.");
    }
  } else if (action == "usage") {
    _usage();
  } else if (action == "status") {
    _status(session);
  } else {
    dire(USAGE_CLOUD, true);
  }
}

}  // namespace velmora::commandes
