/* The same one get on GLib's GKeyFile: the value as the file holds it
   (a stored value is bytes of the ANSI code page, not UTF-8). */
#include <glib.h>

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  GKeyFile* file = g_key_file_new();
  gchar* text = NULL;
  if (g_key_file_load_from_file(file, argv[1], G_KEY_FILE_NONE, NULL)) {
    text = g_key_file_get_value(file, "Product0", "City", NULL);
  }
  const int found = text != NULL && text[0] != '\0';
  g_free(text);
  g_key_file_free(file);
  return !found;
}
