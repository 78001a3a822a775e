/* The same one get on GLib's GKeyFile. */
#include <glib.h>

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  GKeyFile* file = g_key_file_new();
  gchar* text = NULL;
  if (g_key_file_load_from_file(file, argv[1], G_KEY_FILE_NONE, NULL)) {
    text = g_key_file_get_string(file, "Product0", "City", NULL);
  }
  const int found = text != NULL && text[0] != '\0';
  g_free(text);
  g_key_file_free(file);
  return !found;
}
