/*
 * Exercises the token store through its four back ends: secret-tool on Linux, a private file, the
 * macOS keychain and the Windows credential manager. A scripted secret-tool and a temporary HOME
 * let the first two run against real processes and files, while the other two receive fake system
 * functions through an injected loader. Those fakes record what they are given in the g_ globals,
 * which outlive a test; the macOS case therefore clears its own before counting.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <random>
#include <thread>

#include "agent/coffre.hpp"
#include "outils/attente_enfant.hpp"
#include "outils/fixtures.hpp"

namespace velmora::coffre {
namespace {

namespace fs = std::filesystem;
using test::DossierTemp;
using test::FauxProgrammes;
using test::HomeTemp;
using test::lire_fichier;
using test::VariablesEnv;

// The mask drops the file type bits, so the result compares directly with values such as 0600u.
unsigned mode_de(const fs::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_mode & 07777;
}

TEST(Coffre, ChoixDuMagasin) {
  struct Cas {
    const char* reglage;
    const char* systeme;
    bool secret_tool;
    const char* attendu;
  };
  // The setting matters when it reads "file" once trimmed and lowercased; "macos" or "linux" force
  // nothing and the system decides. Linux without secret-tool falls back to the file, and so does
  // FreeBSD even with the tool present.
  const Cas cas[] = {
      {"", "Darwin", false, "macos"},     {"", "Windows", false, "windows"},
      {"", "Linux", true, "linux"},       {"", "Linux", false, "file"},
      {"", "FreeBSD", true, "file"},      {" FiLe \t", "Darwin", false, "file"},
      {"file", "Linux", true, "file"},    {"macos", "Linux", true, "linux"},
      {"linux", "Linux", false, "file"},
  };
  for (const auto& c : cas)
    EXPECT_EQ(_mode_pour(c.reglage, c.systeme, c.secret_tool), c.attendu) << c.reglage << "/" << c.systeme;
}

TEST(Coffre, ArgumentsDeSecretTool) {
  using V = std::vector<std::string>;
  // The token is absent from the arguments, which other processes can list; store reads it from
  // standard input. The service and account pair must be the same in the three commands, or lookup
  // and clear would miss what store saved.
  EXPECT_EQ(_argv_secret_tool("store"),
            (V{"secret-tool", "store", "--label=Velmora", "service", "velmora", "account", "cloud-session"}));
  EXPECT_EQ(_argv_secret_tool("lookup"), (V{"secret-tool", "lookup", "service", "velmora", "account", "cloud-session"}));
  EXPECT_EQ(_argv_secret_tool("clear"), (V{"secret-tool", "clear", "service", "velmora", "account", "cloud-session"}));
}

// Un faux `secret-tool` qui garde le secret dans un fichier et note ses arguments et son entrée.
struct FauxSecretTool {
  HomeTemp home;
  FauxProgrammes bin;
  DossierTemp etat{"velmora-secret"};
  VariablesEnv env;
  // Exit status of the fake store command. With "1" the input is still drained into entree but not
  // copied to secret, so a later lookup exits with 1 as for an empty store.
  explicit FauxSecretTool(const std::string& code_store = "0") {
    env.retirer("VELMORA_SECRET_STORE");
    const std::string d = etat.chemin().string();
    // The echo in lookup adds a line ending that the saved secret did not have. Arguments are
    // appended to args across calls, so a search in it covers the whole test so far.
    bin.creer("secret-tool",
              "printf '%s\\n' \"$@\" >> '" + d + "/args'\n"
              "case \"$1\" in\n"
              "  store) cat > '" + d + "/entree'; [ " + code_store + " -eq 0 ] && cp '" + d + "/entree' '" + d +
                  "/secret'; exit " + code_store + " ;;\n"
              "  lookup) [ -f '" + d + "/secret' ] || exit 1; cat '" + d + "/secret'; echo; exit 0 ;;\n"
              "  clear) rm -f '" + d + "/secret' ;;\n"
              "esac\n");
  }
  fs::path secret() const { return etat / "secret"; }
  std::string args() const { return fs::exists(etat / "args") ? lire_fichier(etat / "args") : ""; }
};

TEST(Coffre, SecretServiceParLEntreeStandard) {
  FauxSecretTool f;
  ASSERT_EQ(_mode(), "linux");
  // Une copie de repli laissée par un échec précédent est effacée par une sauvegarde native réussie.
  test::ecrire_fichier(_chemin_fichier(), "ancien");
  enregistrer_jeton("  jeton-secret-123 \n");
  EXPECT_EQ(lire_fichier(f.secret()), "jeton-secret-123");
  EXPECT_EQ(lire_fichier(f.etat / "entree"), "jeton-secret-123");  // sans fin de ligne
  EXPECT_FALSE(fs::exists(_chemin_fichier()));
  EXPECT_EQ(f.args().find("jeton-secret-123"), std::string::npos);
  EXPECT_NE(f.args().find("--label=Velmora"), std::string::npos);
  EXPECT_EQ(lire_jeton(), "jeton-secret-123");  // la fin de ligne de `lookup` est retirée
  effacer_jeton();
  EXPECT_FALSE(fs::exists(f.secret()));
  // With the secret gone, lookup exits with 1, and the copy file is gone too, so the read ends
  // with an empty string rather than an error.
  EXPECT_EQ(lire_jeton(), "");
}

TEST(Coffre, SecretServiceEnEchecReplieSurLeFichier) {
  FauxSecretTool f("1");
  enregistrer_jeton("tok");
  EXPECT_EQ(lire_fichier(_chemin_fichier()), "tok");
  EXPECT_EQ(mode_de(_chemin_fichier()), 0600u);
  EXPECT_EQ(mode_de(_chemin_fichier().parent_path()), 0700u);
  EXPECT_EQ(lire_jeton(), "tok");  // le magasin natif est vide : la copie est lue
  effacer_jeton();
  EXPECT_FALSE(fs::exists(_chemin_fichier()));
}

TEST(Coffre, SecretToolBloqueEstTue) {
  FauxProgrammes bin;
  // It consumes its input, then sleeps well past the delay. Three calls limited to 300 ms take
  // about 0.9 s, whereas waiting for the script even once would take 30 s and break the 5 s bound.
  bin.creer("secret-tool", "cat > /dev/null; sleep 30\n");
  const auto delai = std::chrono::milliseconds(300);
  const auto debut = std::chrono::steady_clock::now();
  EXPECT_FALSE(_linux_ecrire("tok", delai));  // échec : enregistrer_jeton se replie sur le fichier
  EXPECT_EQ(_linux_lire(delai), "");
  _linux_effacer(delai);
  EXPECT_LT(std::chrono::steady_clock::now() - debut, std::chrono::seconds(5));
}

TEST(Coffre, SecretToolAbsentOuIllisible) {
  HomeTemp home;
  DossierTemp vide;
  {
    VariablesEnv env;
    env.poser("PATH", vide.chemin().string());
    // PATH leads to an empty directory, so the program cannot be started: writing reports false,
    // reading gives an empty string and clearing stays silent.
    EXPECT_FALSE(_linux_ecrire("tok"));
    EXPECT_EQ(_linux_lire(), "");
    _linux_effacer();
    EXPECT_EQ(_mode(), "file");
  }
  FauxProgrammes bin;
  bin.creer("secret-tool", "printf 'a\\377b\\n\\n'\n");
  // Octal 377 is the byte 0xFF, invalid in UTF-8, and comes back as U+FFFD, encoded EF BF BD. The
  // literal is split because a "b" right after \xbd would be read as one more hexadecimal digit.
  EXPECT_EQ(_linux_lire(), "a\xef\xbf\xbd" "b");
}

TEST(Coffre, JetonsRefusesEtAcceptes) {
  HomeTemp home;
  VariablesEnv env;
  env.poser("VELMORA_SECRET_STORE", "file");
  enregistrer_jeton("bon");
  // These values are refused without an error and the previous token stays. The explicit length 3
  // keeps what follows the zero byte, where a plain C string would stop at "a".
  for (std::string refuse : {std::string("a\nb"), std::string("a\0b", 3), std::string("  \t"), std::string()}) {
    enregistrer_jeton(refuse);
    EXPECT_EQ(lire_jeton(), "bon");
  }
  enregistrer_jeton("a\rb\tc");
  EXPECT_EQ(lire_fichier(_chemin_fichier()), "a\rb\tc");
}

TEST(Coffre, FichierDeRepliPrive) {
  HomeTemp home;
  FauxSecretTool f;  // présent, mais le réglage impose le fichier
  VariablesEnv env;
  // Set after f is built, because its constructor removes this very variable.
  env.poser("VELMORA_SECRET_STORE", "  FILE ");
  ASSERT_EQ(_mode(), "file");
  // Un fichier existant trop ouvert est remis en 0600.
  test::ecrire_fichier(_chemin_fichier(), "x");
  ::chmod(_chemin_fichier().c_str(), 0644);
  ::chmod(_chemin_fichier().parent_path().c_str(), 0755);
  enregistrer_jeton(" tok ");
  EXPECT_EQ(lire_fichier(_chemin_fichier()), "tok");
  EXPECT_EQ(mode_de(_chemin_fichier()), 0600u);
  EXPECT_EQ(mode_de(_chemin_fichier().parent_path()), 0700u);
  EXPECT_FALSE(fs::exists(f.secret()));
  // Une fin de ligne ajoutée à la main est ignorée.
  test::ecrire_fichier(_chemin_fichier(), "tok2\n");
  EXPECT_EQ(lire_jeton(), "tok2");
  // Un lien à la place du fichier n'est jamais suivi.
  DossierTemp ailleurs;
  fs::remove(_chemin_fichier());
  test::ecrire_fichier(ailleurs / "cible", "intact");
  fs::create_symlink(ailleurs / "cible", _chemin_fichier());
  EXPECT_THROW(enregistrer_jeton("tok3"), fs::filesystem_error);
  EXPECT_EQ(lire_fichier(ailleurs / "cible"), "intact");
  // Dossier et fichier que l'utilisateur a mis en lecture seule : refus, aucun droit rendu.
  fs::remove(_chemin_fichier());
  test::ecrire_fichier(_chemin_fichier(), "garde");
  ::chmod(_chemin_fichier().c_str(), 0400);
  ::chmod(_chemin_fichier().parent_path().c_str(), 0555);
  // The modes checked below show that the earlier repair to 0600 and 0700 applies to permissions
  // that are too open, not to ones narrowed on purpose.
  EXPECT_THROW(enregistrer_jeton("tok4"), fs::filesystem_error);
  EXPECT_EQ(lire_fichier(_chemin_fichier()), "garde");
  EXPECT_EQ(mode_de(_chemin_fichier()), 0400u);
  EXPECT_EQ(mode_de(_chemin_fichier().parent_path()), 0555u);
  ::chmod(_chemin_fichier().parent_path().c_str(), 0700);
  // Removing a file needs write permission on its directory, not on the file, hence the 0700 given
  // back first while the file is still 0400.
  effacer_jeton();
  EXPECT_EQ(lire_jeton(), "");
  effacer_jeton();  // rien à effacer : sans erreur
}

// Des enregistrements tués en plein travail (kill -9) ne laissent jamais le fichier du jeton vide ni
// coupé, et le suivant retire les fichiers temporaires abandonnés.
TEST(Coffre, JetonIntactMalgreLesEnregistrementsTues) {
  HomeTemp home;
  VariablesEnv env;
  env.poser("VELMORA_SECRET_STORE", "file");
  enregistrer_jeton("jeton-initial");
  std::mt19937 alea(7);
  int abimes = 0;
  for (int i = 0; i < 60; ++i) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // The parent strikes after a few milliseconds, far sooner than 200000 saves can finish, so
      // the child dies while still saving.
      for (int k = 0; k < 200000; ++k) enregistrer_jeton("jeton-" + std::to_string(k % 1000));
      ::_exit(0);
    }
    std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution<int>(200, 3000)(alea)));
    ::kill(pid, SIGKILL);
    // The child must be gone before the file is read, otherwise it could still be replacing it.
    ASSERT_TRUE(test::attendre_enfant(pid)) << "l'enfant tué n'a pas fini";
    const std::string lu = lire_fichier(_chemin_fichier());
    // An empty file lacks the prefix and is counted. The initial token and those of the child all
    // start with it, so whichever save completed last is accepted.
    if (lu.rfind("jeton-", 0) != 0) ++abimes;
  }
  EXPECT_EQ(abimes, 0);
  EXPECT_EQ(mode_de(_chemin_fichier()), 0600u);
  enregistrer_jeton("jeton-final");
  EXPECT_EQ(lire_jeton(), "jeton-final");
  for (const auto& e : fs::directory_iterator(_chemin_fichier().parent_path()))
    EXPECT_EQ(e.path().filename(), "cloud-token") << e.path();
}

// --- Trousseau macOS, logique exercée par un faux Security.framework ------

std::map<std::string, std::string> g_trousseau;
int g_liberations_donnees = 0, g_liberations_element = 0, g_ajouts = 0, g_suppressions = 0;
// faux_trouver returns a pointer into this copy, so the bytes stay valid until the next find even
// if the entry leaves g_trousseau.
std::string g_tampon;
int g_element = 42;

OSStatus32 faux_ajout(void*, std::uint32_t ls, const char* s, std::uint32_t lc, const char* c, std::uint32_t lm,
                      const void* m, void**) {
  ++g_ajouts;
  const std::string cle = std::string(s, ls) + "/" + std::string(c, lc);
  // Refusing a duplicate forces the writer to delete the old entry first; without that, the second
  // save of the test would fail.
  if (g_trousseau.count(cle)) return -25299;  // errSecDuplicateItem
  g_trousseau[cle] = std::string(static_cast<const char*>(m), lm);
  return 0;
}
OSStatus32 faux_trouver(void*, std::uint32_t ls, const char* s, std::uint32_t lc, const char* c, std::uint32_t* lm,
                        void** m, void** e) {
  auto it = g_trousseau.find(std::string(s, ls) + "/" + std::string(c, lc));
  if (it == g_trousseau.end()) return -25300;  // errSecItemNotFound
  g_tampon = it->second;
  *lm = static_cast<std::uint32_t>(g_tampon.size());
  *m = g_tampon.data();
  *e = &g_element;
  return 0;
}
OSStatus32 faux_liberer(void*, void*) {
  ++g_liberations_donnees;
  return 0;
}
OSStatus32 faux_supprimer(void*) {
  ++g_suppressions;
  g_trousseau.clear();
  return 0;
}

FonctionsSecurity faux_security() {
  return {faux_ajout, faux_trouver, faux_liberer, faux_supprimer, [](void*) { ++g_liberations_element; }};
}

TEST(CoffreMacos, EcritureRemplaceEtLectureLibere) {
  g_trousseau.clear();
  g_liberations_donnees = g_liberations_element = g_ajouts = g_suppressions = 0;
  const ChargeurSecurity faux = faux_security;
  EXPECT_TRUE(_macos_ecrire("premier", faux));
  EXPECT_TRUE(_macos_ecrire("jéton", faux));  // l'ancienne entrée est effacée d'abord
  EXPECT_EQ(g_trousseau.at("velmora/cloud-session"), "jéton");
  // The first save finds nothing to remove and the second removes the first entry, hence one
  // deletion for two saves.
  EXPECT_EQ(g_suppressions, 1);
  EXPECT_EQ(_macos_lire(faux), "jéton");
  // A successful find hands over two resources, the data and the item, and both have to be
  // released.
  EXPECT_EQ(g_liberations_donnees, g_liberations_element);
  // Une entrée qui n'est pas de l'UTF-8 fait échouer la lecture ; tout est quand même libéré.
  g_trousseau["velmora/cloud-session"] = "\xff";
  const int d = g_liberations_donnees, e = g_liberations_element;
  EXPECT_THROW(_macos_lire(faux), std::runtime_error);
  EXPECT_EQ(g_liberations_donnees, d + 1);
  EXPECT_EQ(g_liberations_element, e + 1);
  _macos_effacer(faux);
  EXPECT_TRUE(g_trousseau.empty());
  _macos_effacer(faux);  // rien à effacer
  EXPECT_EQ(_macos_lire(faux), "");
}

TEST(CoffreMacos, CadricielAbsent) {
  // Without an injected loader the real one runs, and this case expects a machine that lacks the
  // framework. Saving and reading throw, while deleting swallows the error.
  EXPECT_THROW(_macos_ecrire("x"), ErreurSecurity);
  EXPECT_THROW(_macos_lire(), ErreurSecurity);
  EXPECT_NO_THROW(_macos_effacer());
  try {
    _security();
    ADD_FAILURE() << "cadriciel trouvé";
  } catch (const ErreurSecurity& e) {
    EXPECT_STREQ(e.what(), "Security.framework introuvable");
  }
}

// --- Gestionnaire d'identifiants Windows, logique exercée par un faux advapi32 ---

std::u16string g_cible_ecrite, g_compte_ecrit, g_commentaire_ecrit;
std::string g_blob;
// A shallow copy: its pointers belong to the caller and may be dead once the call returns. The
// texts are therefore copied into their own globals, and just the numbers are read from here.
_CREDENTIALW g_ecrit{};
int g_liberations_cred = 0;
_CREDENTIALW g_lu{};

int VELMORA_WINAPI faux_cred_write(_CREDENTIALW* c, std::uint32_t flags) {
  if (flags != 0) return 0;
  g_ecrit = *c;
  g_cible_ecrite = c->TargetName;
  g_compte_ecrit = c->UserName;
  g_commentaire_ecrit = c->Comment;
  g_blob.assign(reinterpret_cast<const char*>(c->CredentialBlob), c->CredentialBlobSize);
  return 1;
}
int VELMORA_WINAPI faux_cred_read(const char16_t* cible, std::uint32_t type, std::uint32_t, _CREDENTIALW** c) {
  // Zero means failure in this interface. An empty g_blob stands for no saved credential, so
  // clearing it is all faux_cred_delete has to do.
  if (g_blob.empty() || std::u16string(cible) != u"velmora/cloud-session" || type != 1) return 0;
  g_lu = _CREDENTIALW{};
  g_lu.CredentialBlob = reinterpret_cast<unsigned char*>(g_blob.data());
  g_lu.CredentialBlobSize = static_cast<std::uint32_t>(g_blob.size());
  *c = &g_lu;
  return 1;
}
void VELMORA_WINAPI faux_cred_free(void*) { ++g_liberations_cred; }
int VELMORA_WINAPI faux_cred_delete(const char16_t*, std::uint32_t, std::uint32_t) {
  g_blob.clear();
  return 1;
}

TEST(CoffreWindows, EnregistrementGenerique) {
  const ChargeurAdvapi faux = [] {
    return FonctionsAdvapi{faux_cred_write, faux_cred_read, faux_cred_free, faux_cred_delete};
  };
  EXPECT_TRUE(_windows_ecrire("jéton", faux));
  EXPECT_EQ(g_ecrit.Type, 1u);
  EXPECT_EQ(g_ecrit.Persist, 2u);
  EXPECT_EQ(g_ecrit.Flags, 0u);
  EXPECT_EQ(g_ecrit.AttributeCount, 0u);
  EXPECT_EQ(g_cible_ecrite, u"velmora/cloud-session");
  EXPECT_EQ(g_compte_ecrit, u"cloud-session");
  EXPECT_EQ(g_commentaire_ecrit, u"Velmora");
  EXPECT_EQ(g_blob, "jéton");  // UTF-8, sans zéro final compté
  // "jéton" is five characters but six bytes in UTF-8, so the size must be 6; counting the final
  // zero would give 7.
  EXPECT_EQ(g_ecrit.CredentialBlobSize, std::strlen("jéton"));
  EXPECT_EQ(_windows_lire(faux), "jéton");
  EXPECT_EQ(g_liberations_cred, 1);
  // 0xC3 opens a two-byte sequence that is cut short, so decoding fails. The count still reaches
  // 2, because the credential is freed even when the read throws.
  g_blob = "\xc3";
  EXPECT_THROW(_windows_lire(faux), std::runtime_error);
  EXPECT_EQ(g_liberations_cred, 2);
  _windows_effacer(faux);
  EXPECT_EQ(_windows_lire(faux), "");
  EXPECT_THROW(_windows_ecrire("x"), ErreurAdvapi);
}

}  // namespace
}  // namespace velmora::coffre
