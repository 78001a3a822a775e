// The encodings a profile may be saved in, as Windows' service reads them.
//
// A profile without a byte-order mark holds bytes of the ANSI code page and is
// read as it stands. Notepad saves "UTF-8 with BOM" and "Unicode" (UTF-16
// with a mark) too, and Windows' service reads such a file in its encoding,
// converting to and from the ANSI code page at its calls; ours does the same,
// taking Windows-1252 as the ANSI code page (the one of the Windows profiles
// our users share). The file keeps its encoding and its mark on writes.
//
// Pure functions over bytes, like ini_text: the layer decodes a file into a
// working text, reads and edits that with ini_text, and encodes it back.
#ifndef ZDREL_PRIVATEPROFILE_TEXT_ENCODING_H
#define ZDREL_PRIVATEPROFILE_TEXT_ENCODING_H

#include <string>
#include <string_view>

namespace zdrel::text_encoding {

enum class Encoding { kAnsi, kUtf8, kUtf16LittleEndian, kUtf16BigEndian };

// A file's content as the layer reads and edits it: the file's own bytes for
// an ANSI file, UTF-8 (without the mark) for the others. A UTF-16 file's
// unpaired surrogates and odd last byte are kept, so that encoding the text
// again gives back every byte a write did not change.
struct WorkingText {
  Encoding encoding = Encoding::kAnsi;
  std::string text;
  std::string odd_last_byte;  // UTF-16 only: a byte that makes no code unit
};

// The encoding a file's content is in, from its mark.
Encoding EncodingOf(std::string_view file_content);
WorkingText Decode(std::string_view file_content);
// The same, taking over the content's memory where the text is the content.
WorkingText Decode(std::string&& file_content);
// The file's bytes for a working text: the mark, then the text encoded.
std::string Encode(const WorkingText& working);

// A caller's Windows-1252 text in the working text's encoding, and back;
// a character Windows-1252 has no byte for comes back as "?".
std::string FromAnsi(Encoding encoding, std::string_view ansi);
std::string ToAnsi(Encoding encoding, std::string_view text);

}  // namespace zdrel::text_encoding

#endif  // ZDREL_PRIVATEPROFILE_TEXT_ENCODING_H
