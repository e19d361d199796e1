// Coût propre du fournisseur cloud pour une réponse en flux de 2 000 deltas (requête, lecture SSE,
// réponse construite) face à l'envoi des mêmes octets et la lecture du même flux par libcurl nu.
#include <string>

#include "agent/fournisseur_cloud.hpp"
#include "commun.hpp"
#include "fakes/serveur_http.hpp"
#include "outils/fixtures.hpp"
#include "pair_curl.hpp"
#include "socle/json.hpp"

using namespace velmora;
using ordered_json = velmora::json::Valeur;

// The scripted server and both request bodies' inputs are set up before timing, so each timed
// round holds one full exchange per side with the same local server. The ratio is only printed:
// missing the goal leaves the exit code at 0.
int main() {
  test::HomeTemp home;
  test::VariablesEnv env;
  env.poser("VELMORA_SECRET_STORE", "file");
  test::FauxServeurHttp serveur;

  std::vector<test::Morceau> morceaux;
  std::string paquet;
  for (int i = 0; i < 2000; ++i) {
    paquet += "event: delta\ndata: {\"content\": \"mot " + std::to_string(i) + " é\"}\n\n";
    // Twenty events share one chunk, so a read can deliver several at once: i = 19 closes the
    // first chunk, i = 1999 the hundredth, and nothing stays in paquet.
    if (i % 20 == 19) {
      morceaux.push_back({paquet});
      paquet.clear();
    }
  }
  morceaux.push_back({"event: done\ndata: {\"usage\": {\"tokens\": 2000}}\n\n"});
  serveur.repondre("POST", "/api/cloud/chat", test::ReponseScriptee::sse(morceaux));

  const ordered_json messages = ordered_json::array(
      {{{"role", "system"}, {"content", "Tu es Velmora."}}, {{"role", "user"}, {"content", "Écris un long texte."}}});
  VelmoraCloudProvider p({.base_url = serveur.url(), .token = "jeton"});
  auto nous = [&] {
    ChatReply r = p.chat("glm-5.3", messages, std::nullopt);
    // Counts bytes, not deltas: the full text is 20,890 bytes, so an empty or nearly empty reply
    // aborts instead of passing as a fast round.
    if (r.message["content"].get_ref<const std::string&>().size() < 2000) std::abort();
  };

  // Serialised once, outside the timed lambda, so the peer's time includes no JSON writing.
  const std::string corps = json::dumps(
      ordered_json{{"model", "glm-5.3"}, {"messages", messages}, {"stream", true}}, {.ensure_ascii = true});
  const std::string url = serveur.url("/api/cloud/chat");
  auto pair = [&] {
    std::string r = bench::post_curl_nu(
        url, corps, {"Authorization: Bearer jeton", "Content-Type: application/json", "Accept: text/event-stream"});
    // Here r is compared as received, without extracting any delta text.
    if (r.size() < 2000) std::abort();
  };
  const auto mesure = bench::medianes_alternees(nous, pair, 41);
  bench::rapporter("cloud_stream", mesure, 1.2);
  return 0;
}
