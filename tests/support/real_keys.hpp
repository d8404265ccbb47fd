// Keys made by the real tools (ssh-keygen, openssl, gpg) into a folder of
// the test process's own, and the public halves and a certificate that
// look like them and hold no secret: what a made-up key's shape could get
// wrong (a tool's own line widths, headers, lengths of its numbers) the
// tool gets right. Each is made once per process, as key generation under
// the sanitizers takes a while; a kind whose tool is missing is left out,
// with the reason, so that a machine without gpg still tests the rest.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "support/temp_folder.hpp"
#include "support/text_encodings.hpp"

namespace qx::testing {

// Runs `command` under sh with `input` on its standard input; its output,
// or nothing when it fails. The input and output go through files, so that
// neither side can block the other.
inline std::string tool_output(const std::string& command, std::string_view input = "",
                               bool* ok = nullptr) {
  static const TempFolder scratch("qx-tool-io");
  static int turn = 0;
  const std::filesystem::path in = scratch.path() / ("in-" + std::to_string(turn));
  const std::filesystem::path out = scratch.path() / ("out-" + std::to_string(turn++));
  write_file(in, input);
  const std::string line =
      "(" + command + ") <'" + in.string() + "' >'" + out.string() + "' 2>/dev/null";
  const bool ran = std::system(line.c_str()) == 0;
  if (ok != nullptr) *ok = ran;
  std::string result = ran ? read_file(out) : std::string();
  std::error_code ec;
  std::filesystem::remove(in, ec);
  std::filesystem::remove(out, ec);
  return result;
}

inline bool have_tool(std::string_view name) {
  bool ok = false;
  tool_output("command -v " + std::string(name), "", &ok);
  return ok;
}

// Strict standard base64, whitespace skipped; empty on any other byte.
inline std::string base64_decoded(std::string_view text) {
  std::string out;
  unsigned acc = 0;
  int bits = 0;
  for (const char c : text) {
    if (c == '\n' || c == '\r' || c == ' ' || c == '\t' || c == '=') continue;
    if (c == '-' || c == '_') return "";
    const int v = base64_value(c);
    if (v < 0) return "";
    acc = (acc << 6) | static_cast<unsigned>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xff);
    }
  }
  return out;
}

// The lines of base64 between an armor's BEGIN and END lines, its headers
// ("Proc-Type: ...", "Comment: ...", a PGP block's "Version: ..."), blank
// lines and a PGP block's checksum left out.
inline std::vector<std::string> armor_body_lines(std::string_view armored) {
  std::vector<std::string> out;
  bool inside = false;
  for (std::size_t at = 0; at < armored.size();) {
    std::size_t end = armored.find('\n', at);
    if (end == std::string_view::npos) end = armored.size();
    std::string_view line = armored.substr(at, end - at);
    if (line.ends_with('\r')) line.remove_suffix(1);
    at = end + 1;
    if (line.starts_with("-----BEGIN ")) {
      inside = true;
    } else if (line.starts_with("-----END ")) {
      break;
    } else if (inside && !line.empty() && line.find(':') == std::string_view::npos &&
               !line.starts_with('=')) {
      out.emplace_back(line);
    }
  }
  return out;
}

// A key as its tool wrote it: the armored file, the bytes its armor
// wraps, and what each is named by.
struct RealKey {
  std::string name;
  std::string armored;
  std::string_view what;
  std::string der;
  std::string_view der_what;
};

// A public half or a certificate from the same tools, which holds no key.
struct RealLookAlike {
  std::string name;
  std::string text;
};

struct RealKeys {
  std::vector<RealKey> keys;
  std::vector<RealLookAlike> look_alikes;
  // "ssh-keygen: not installed" for each kind left out.
  std::vector<std::string> skipped;
};

namespace real_keys_detail {

inline std::string quoted(const std::filesystem::path& path) { return "'" + path.string() + "'"; }

inline RealKeys make() {
  RealKeys out;
  static const TempFolder folder("qx-real-keys");
  const std::filesystem::path& dir = folder.path();
  const auto add = [&](std::string name, const std::filesystem::path& file, std::string_view what,
                       std::string_view der_what) {
    const std::string armored = read_file(file);
    if (armored.empty()) {
      out.skipped.push_back(name + ": the tool wrote no key");
      return;
    }
    std::string body;
    for (const std::string& line : armor_body_lines(armored)) body += line;
    out.keys.push_back({std::move(name), armored, what, base64_decoded(body), der_what});
  };
  const auto look_alike = [&](std::string name, const std::string& text) {
    if (!text.empty()) out.look_alikes.push_back({std::move(name), text});
  };

  if (have_tool("ssh-keygen")) {
    for (const char* type : {"ed25519", "rsa", "ecdsa"}) {
      const std::filesystem::path file = dir / (std::string("id_") + type);
      tool_output("ssh-keygen -t " + std::string(type) + " -N '' -q -C ci@example.invalid -f " +
                  quoted(file));
      add(std::string("an OpenSSH ") + type + " key", file, "an OpenSSH private key",
          "an OpenSSH private key");
    }
    // The public halves come from keys of their own, so that no stretch of
    // a key in the table is a look-alike's too.
    tool_output("ssh-keygen -t ed25519 -N '' -q -C release@example.invalid -f " +
                quoted(dir / "id_public"));
    look_alike("an OpenSSH public key line", read_file(dir / "id_public.pub"));
  } else {
    out.skipped.push_back("OpenSSH keys: ssh-keygen is not installed");
  }

  if (have_tool("openssl")) {
    // `command`'s options and then `after` (genrsa takes its size last).
    const auto made = [&](const std::string& command, const char* file,
                          const std::string& after = "") {
      tool_output(command + " -out " + quoted(dir / file) + after);
      return dir / file;
    };
    add("a PKCS #1 RSA key", made("openssl genrsa -traditional", "pkcs1.pem", " 2048"),
        "an RSA private key", "an RSA private key");
    const std::filesystem::path rsa8 =
        made("openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048", "pkcs8-rsa.pem");
    add("a PKCS #8 RSA key", rsa8, "a PKCS #8 private key", "a PKCS #8 private key");
    add("a PKCS #8 EC key",
        made("openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256", "pkcs8-ec.pem"),
        "a PKCS #8 private key", "a PKCS #8 private key");
    add("a PKCS #8 Ed25519 key", made("openssl genpkey -algorithm ED25519", "pkcs8-ed.pem"),
        "a PKCS #8 private key", "a PKCS #8 private key");
    add("an encrypted PKCS #8 key",
        made("openssl pkcs8 -topk8 -v2 aes256 -passout pass:x -in " + quoted(rsa8),
             "pkcs8-encrypted.pem"),
        "an encrypted PKCS #8 private key", "an encrypted PKCS #8 private key");
    add("a SEC1 EC key", made("openssl ecparam -genkey -name prime256v1 -noout", "sec1.pem"),
        "an EC private key", "an EC private key");
    look_alike("a public key PEM",
               tool_output("openssl pkey -pubout -in " +
                           quoted(made("openssl genpkey -algorithm RSA", "public-rsa.pem"))));
    look_alike("a certificate", tool_output("openssl req -x509 -newkey rsa:2048 -nodes -subj /CN=x "
                                            "-days 1 -keyout /dev/null"));
  } else {
    out.skipped.push_back("PEM keys: openssl is not installed");
  }

  if (have_tool("gpg")) {
    const std::filesystem::path home = dir / "gnupg";
    std::filesystem::create_directories(home);
    std::filesystem::permissions(home, std::filesystem::perms::owner_all);
    const std::string gpg =
        "gpg --batch --homedir " + quoted(home) + " --pinentry-mode loopback --passphrase ''";
    tool_output(gpg + " --quick-gen-key 'Deploy CI <ci@example.invalid>' default default never");
    const std::string secret =
        tool_output(gpg + " --export-secret-keys --armor ci@example.invalid");
    write_file(dir / "secret.asc", secret);
    add("a PGP key block", dir / "secret.asc", "a PGP private key block", "an OpenPGP secret key");
    tool_output(gpg + " --quick-gen-key 'Release <release@example.invalid>' default default never");
    look_alike("a PGP public key block",
               tool_output(gpg + " --export --armor release@example.invalid"));
    // gpg leaves an agent behind for its home; it would outlive the folder.
    tool_output("gpgconf --homedir " + quoted(home) + " --kill gpg-agent");
  } else {
    out.skipped.push_back("a PGP key block: gpg is not installed");
  }
  return out;
}

}  // namespace real_keys_detail

// Made on the first call, then the same for the rest of the process.
inline const RealKeys& real_keys() {
  static const RealKeys keys = real_keys_detail::make();
  return keys;
}

}  // namespace qx::testing
