#include "socle/motif.hpp"

#include <gtest/gtest.h>

#include <string>

namespace m = velmora::motif;

TEST(Motif, ReglesDesJokers) {
  struct Cas {
    std::string texte;
    std::string motif;
    bool attendu;
  };
  const Cas cas[] = {
      {"a.md", "*.md", true},
      {"a.MD", "*.md", false},
      {"docs/a.md", "*.md", true},  // « * » prend aussi les barres obliques
      {"a.md", "docs/*.md", false},
      {"notes", "notes", true},
      {"notes.txt", "notes", false},
      {"x", "", false},
      {"", "", true},
      {"", "*", true},
      {"ls -la /tmp", "ls *", true},
      {"ls", "ls *", false},
      {"npm ci", "npm ci *", false},
      {"npm ci x", "npm ci *", true},
      {"a\nb", "a*b", true},  // et les fins de ligne
      {"abc", "a?c", true},
      {"ac", "a?c", false},
      {"é", "?", true},
      {"日本.txt", "??.txt", true},
      {"abcabd", "*ab?", true},
      {"aaaaaaaaaaaaaaaaaaaaaaaab", "*a*a*a*a*a*a*c", false},
      // Ensembles, plages et négation.
      {"b", "[a-c]", true},
      {"d", "[a-c]", false},
      {"d", "[!a-c]", true},
      {"b", "[!a-c]", false},
      {"c", "[a-ce-g]", true},
      {"f", "[a-ce-g]", true},
      {"d", "[a-ce-g]", false},
      {"-", "[a-c-e]", true},
      {"d", "[a-c-e]", false},
      {"e", "[a-c-e]", true},
      {"-", "[a-]", true},
      {"-", "[-a]", true},
      {"]", "[]]", true},
      {"a]", "[!]]]", true},
      {"^", "[^a]", true},  // « ^ » n'est pas une négation
      {"b", "[^a]", false},
      {"b", "[z-a]", false},  // plage à l'envers : ne contient rien
      {"b", "[!z-a]", true},
      {"x", "[!z-a-x]", false},
      {"-", "[!z-a-x]", false},
      {"y", "[!z-a-x]", true},
      // Motifs mal formés : le « [ » sans « ] » vaut pour lui-même, la barre oblique inverse aussi.
      {"[", "[", true},
      {"[ab", "[ab", true},
      {"!", "[!]", false},
      {"[!]", "[!]", true},
      {"a\\b", "a\\b", true},
      {"a*b", "a\\*b", false},
      {"a\\xyzb", "a\\*b", true},
      {"a\xFF", "a?", true},  // UTF-8 invalide : un caractère de remplacement
  };
  for (const auto& c : cas) {
    EXPECT_EQ(m::correspond(c.texte, c.motif), c.attendu) << "« " << c.texte << " » / « " << c.motif << " »";
  }
}

TEST(Motif, SansCasse) {
  struct Cas {
    std::string texte;
    std::string motif;
    bool sensible;
    bool insensible;
  };
  const Cas cas[] = {
      {"README.MD", "*.md", false, true},
      {"Été.TXT", "été.*", false, true},
      {"B", "[a-c]", false, true},
      {"b", "[A-C]", false, true},
      {"x", "[!A-C]", true, true},
  };
  for (const auto& c : cas) {
    EXPECT_EQ(m::correspond(c.texte, c.motif), c.sensible) << c.texte << " / " << c.motif;
    EXPECT_EQ(m::correspond(c.texte, c.motif, {.insensible_casse = true}), c.insensible) << c.texte << " / " << c.motif;
  }
}
