/*
 * Hashes the script's exact bytes with GLib, so even a changed space gives another digest, and
 * encodes the 32 raw bytes, not their hex form, as 44 characters.
 */
#include "embed/script_digest.h"

#include <glib.h>

namespace quarvel::tools {

std::string script_digest(const std::string& script) {
  GChecksum* checksum = g_checksum_new(G_CHECKSUM_SHA256);
  g_checksum_update(checksum, reinterpret_cast<const guchar*>(script.data()), script.size());
  guint8 digest[32];
  gsize length = sizeof digest;
  g_checksum_get_digest(checksum, digest, &length);
  g_checksum_free(checksum);
  gchar* encoded = g_base64_encode(digest, length);
  std::string result(encoded);
  g_free(encoded);
  return result;
}

}  // namespace quarvel::tools
