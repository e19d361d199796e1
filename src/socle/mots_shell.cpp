/*
 * Splits a command line into words in one left-to-right pass and, in the other direction, quotes a
 * single word so that the splitter reads it back as that same word. The splitter gathers
 * characters into a current word that only an unquoted separator or the end of the line closes.
 * The two directions share no state.
 */
#include "socle/mots_shell.hpp"

namespace velmora::mots_shell {

namespace {

bool separateur(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool sur(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case '%': case '+': case ',': case '-': case '.': case '/': case ':': case '=': case '@': case '_':
      return true;
    default:
      return false;
  }
}

}  // namespace

std::vector<std::string> decouper(std::string_view ligne) {
  // Les caractères spéciaux sont tous ASCII : un octet de suite UTF-8 n'en est jamais un, la lecture
  // octet par octet recopie donc les caractères multi-octets intacts.
  std::vector<std::string> mots;
  std::string mot;
  // Tells a word that is open but still empty from no word at all: a '' b gives three words, the
  // second one empty.
  bool dans_mot = false;
  std::size_t i = 0;
  const std::size_t n = ligne.size();
  while (i < n) {
    const char c = ligne[i];
    if (separateur(c)) {
      if (dans_mot) {
        mots.push_back(std::move(mot));
        // A moved-from string has unspecified content, so it is cleared before reuse.
        mot.clear();
        dans_mot = false;
      }
      ++i;
    } else if (c == '\'') {
      const std::size_t fin = ligne.find('\'', i + 1);
      if (fin == std::string_view::npos) throw ErreurDecoupe("No closing quotation");
      // Appending without closing the word joins adjacent pieces: a'b c'd gives the single word ab
      // cd.
      mot.append(ligne.substr(i + 1, fin - i - 1));
      dans_mot = true;
      i = fin + 1;
    } else if (c == '"') {
      dans_mot = true;
      ++i;
      for (;;) {
        if (i >= n) throw ErreurDecoupe("No closing quotation");
        const char d = ligne[i];
        if (d == '"') {
          ++i;
          break;
        }
        if (d == '\\') {
          if (i + 1 >= n) throw ErreurDecoupe("No escaped character");
          const char e = ligne[i + 1];
          if (e != '"' && e != '\\') mot += '\\';
          mot += e;
          i += 2;
          continue;
        }
        mot += d;
        ++i;
      }
    } else if (c == '\\') {
      if (i + 1 >= n) throw ErreurDecoupe("No escaped character");
      mot += ligne[i + 1];
      dans_mot = true;
      i += 2;
    } else {
      mot += c;
      dans_mot = true;
      ++i;
    }
  }
  if (dans_mot) mots.push_back(std::move(mot));
  return mots;
}

std::string citer(std::string_view mot) {
  if (mot.empty()) return "''";
  bool tout_sur = true;
  for (char c : mot) {
    if (!sur(c)) {
      tout_sur = false;
      break;
    }
  }
  if (tout_sur) return std::string(mot);
  std::string r;
  r.reserve(mot.size() + 2);
  r += '\'';
  for (char c : mot) {
    // Closes the quotes, adds a double-quoted apostrophe, then reopens them: it's becomes
    // 'it'"'"'s'.
    if (c == '\'') r += "'\"'\"'";
    else r += c;
  }
  r += '\'';
  return r;
}

}  // namespace velmora::mots_shell
