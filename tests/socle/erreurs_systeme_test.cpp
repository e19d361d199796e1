/*
 * Checks that system errors reach the user as fixed French text, whether they start as an errno
 * number, an exception or a failed launch. The first two tests call the formatting functions
 * directly, and the last goes through processus::executer to see the same wording come out of real
 * launch failures.
 */
#include "socle/erreurs_systeme.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <future>
#include <string>
#include <system_error>

#include "socle/processus.hpp"

namespace velmora::erreurs_systeme {
namespace {

namespace fs = std::filesystem;

TEST(ErreursSysteme, CauseEnFrancaisOuNumero) {
  const std::pair<int, const char*> cas[] = {
      {ENOENT, "Fichier ou dossier introuvable"}, {EACCES, "Permission refusée"},
      {ENOTDIR, "N'est pas un dossier"},          {ENAMETOOLONG, "Nom de fichier trop long"},
      {E2BIG, "Liste d'arguments trop longue"},   {ENOSPC, "Plus de place sur le périphérique"},
      {0, "Erreur système 0"},                    {4242, "Erreur système 4242"},
  };
  // Numbers without a translation, here 0 and 4242, fall back to "Erreur système" and the number.
  for (const auto& [e, texte] : cas) EXPECT_EQ(cause(e), texte) << e;
  EXPECT_EQ(avec_objet(ENOENT, "/nonexistent/cmd"), "Fichier ou dossier introuvable: '/nonexistent/cmd'");
}

TEST(ErreursSysteme, MessageDUneException) {
  // One code is in the generic category and the other in the system category, because both carry
  // errno values and must be translated alike.
  const std::error_code acces(EACCES, std::generic_category());
  const std::error_code long_(ENAMETOOLONG, std::system_category());
  // The messages are computed while the table is built. A context equal to the system's own text
  // is dropped, as it would only repeat the cause in English, but "création du profil" stays as a
  // prefix. For the future_errc case, the expected text is taken from what(), so it does not
  // depend on the library's wording.
  struct Cas {
    const char* quoi;
    std::string obtenu, attendu;
  } cas[] = {
      {"texte anglais du système écarté",
       message(fs::filesystem_error(acces.message(), "/a/b", acces)), "Permission refusée: '/a/b'"},
      {"catégorie système", message(fs::filesystem_error(long_.message(), "/x", long_)),
       "Nom de fichier trop long: '/x'"},
      {"deux chemins", message(fs::filesystem_error("", "/a", "/b", acces)), "Permission refusée: '/a' -> '/b'"},
      {"sans chemin", message(fs::filesystem_error("", acces)), "Permission refusée"},
      {"contexte gardé", message(fs::filesystem_error("création du profil", "/t", acces)),
       "création du profil : Permission refusée: '/t'"},
      {"system_error avec contexte", message(std::system_error(EPIPE, std::generic_category(), "écriture")),
       "écriture : Tube rompu"},
      {"system_error nu", message(std::system_error(ENOENT, std::generic_category())),
       "Fichier ou dossier introuvable"},
      {"autre catégorie inchangée",
       message(std::system_error(std::make_error_code(std::future_errc::no_state), "x")),
       std::system_error(std::make_error_code(std::future_errc::no_state), "x").what()},
      {"autre exception inchangée", message(std::runtime_error("refus maison")), "refus maison"},
  };
  for (const auto& c : cas) EXPECT_EQ(c.obtenu, c.attendu) << c.quoi;
}

// Les échecs de lancement dits par le système arrivent en français à qui lance (outil run, `!`, MCP).
TEST(ErreursSysteme, EchecsDeLancementEnFrancais) {
  processus::Options absent;
  absent.argv = {"/nonexistent/cmd"};
  EXPECT_EQ(processus::executer(absent).erreur, "Fichier ou dossier introuvable: '/nonexistent/cmd'");
  processus::Options trop_long;
  // The program exists, but Linux caps a single argument at 128 KiB with 4 KiB pages, so 300000
  // bytes make the launch fail with E2BIG. The message names the program, not the oversized
  // argument.
  trop_long.argv = {"/bin/true", std::string(300000, 'a')};
  EXPECT_EQ(processus::executer(trop_long).erreur, "Liste d'arguments trop longue: '/bin/true'");
}

}  // namespace
}  // namespace velmora::erreurs_systeme
