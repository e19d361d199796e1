#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <regex>
#include <string>

#include <sys/stat.h>

#include "agent/fournisseur_aides.hpp"
#include "agent/fournisseur_sse.hpp"

namespace velmora {
namespace {

using namespace aides_fournisseur;

TEST(LecteurSse, LectureDUnBloc) {
  ResultatSse r = _lire_sse("event: delta\ndata: {\"content\": 5}\n\nevent: delta\ndata: [1]\n\nevent: done\ndata: {\"a\": 1}\n\nevent: done\ndata: {\"b\": 2}\n\n");
  EXPECT_EQ(r.texte, "5");
  EXPECT_EQ(forme(*r.final), R"({"b": 2})");
  EXPECT_FALSE(r.erreur);
}

// Le même flux coupé en deux à chaque octet (caractère UTF-8, fin de ligne \r\n, donnée sur deux lignes,
// octet invalide, blancs autour des valeurs) donne le même résultat que lu d'un bloc.
TEST(LecteurSse, CoupeeNimporteOu) {
  const std::string flux =
      "event: delta\r\ndata:  {\"content\": \"é\\u00e9\", \"x\": \"\\\"\"}\r\n\r\n"
      "event: delta\ndata: {\"content\": \"a\",\ndata: \"content\": \"b\xff\"}\n\n"
      ": commentaire\nevent:delta\ndata:{\"content\": [\"c\"], \"tool_calls\": [{\"id\": 1}]}\n\n"
      "event: delta\ndata: {\"content\": \"d\u2028\"}\u2028\n\n"
      "event: delta\ndata: {\"y\": \"z\", \"content\": \"f\\u00e9\"}\n\n"
      "event: delta\ndata: {\"content\": \"g\xff\"}\n\n"
      "event: done\ndata: {\"message\": {}}";
  const ResultatSse entier = _lire_sse(flux);
  EXPECT_EQ(entier.texte, "éé" "b\xEF\xBF\xBD" "['c']" "d\u2028" "fé" "g\xEF\xBF\xBD");
  EXPECT_EQ(forme(entier.tool_calls), R"([{"id": 1}])");
  EXPECT_EQ(forme(*entier.final), R"({"message": {}})");
  for (std::size_t coupe = 0; coupe <= flux.size(); ++coupe) {
    LecteurSseCloud l;
    l.ajouter(std::string(flux.substr(0, coupe)));  // copies : rien ne doit rester lié aux octets reçus
    l.ajouter(std::string(flux.substr(coupe)));
    const ResultatSse r = l.terminer();
    EXPECT_EQ(r.texte, entier.texte) << coupe;
    EXPECT_EQ(forme(r.tool_calls), forme(entier.tool_calls)) << coupe;
    EXPECT_EQ(forme(*r.final), forme(*entier.final)) << coupe;
  }
}

}  // namespace
}  // namespace velmora
