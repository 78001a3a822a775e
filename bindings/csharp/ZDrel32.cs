// zdrel32 for C# and the other .NET languages: the functions of
// ZDREL32.dll as they are exported (NativeMethods), and a thin layer over
// them (UserProfile) that grows the buffers, gives bool results and returns
// null for a value that is not there.
//
// Add this file to the project and ship ZDREL32.dll of the program's
// bitness beside it (x86\ for a 32-bit or "Prefer 32-bit" program, x64\ for
// a 64-bit one). Under Mono elsewhere, map the name to the shared object in
// the program's .config file:
//   <configuration><dllmap dll="ZDREL32.dll" target="libzdrel32.so.1"/></configuration>
//
// Strings cross as 8-bit strings in the profile's code page: the system's
// ANSI code page on Windows, Windows-1252 elsewhere, as the library's own
// file layer reads them. The layer converts them itself (ProfileText); the
// string forms of NativeMethods leave it to the runtime, which uses UTF-8
// off Windows. Results are 1 for success (for a query: a value was found)
// and 0 otherwise; a call that returns 0 has written none of its outputs.
using System;
using System.Runtime.InteropServices;

namespace ZDrel32
{
    /// <summary>The exported functions as the header has them, each also with
    /// its texts as zero-terminated byte arrays. Text outputs are byte buffers
    /// with their length in bytes, the terminating zero included; a null
    /// product buffer skips that output, and the IntPtr forms take IntPtr.Zero
    /// to skip the timestamp. A null text is (string)null. Nothing here checks
    /// a text: a string with a zero character reaches the library cut
    /// there.</summary>
    public static class NativeMethods
    {
        /// <summary>The module's name; Windows finds it beside the program.</summary>
        public const string Library = "ZDREL32.dll";

        // BEGIN GENERATED from src/interface/signatures.list by bindings/generate.py
        [DllImport(Library, CharSet = CharSet.Ansi, CallingConvention = CallingConvention.Winapi, ExactSpelling = true, BestFitMapping = false, ThrowOnUnmappableChar = true)]
        public static extern int WEP(int exitCode);
        [DllImport(Library, CharSet = CharSet.Ansi, CallingConvention = CallingConvention.Winapi, ExactSpelling = true, BestFitMapping = false, ThrowOnUnmappableChar = true)]
        public static extern int UP_RegisterProduct(string product);
        [DllImport(Library, CharSet = CharSet.Ansi, CallingConvention = CallingConvention.Winapi, ExactSpelling = true, BestFitMapping = false, ThrowOnUnmappableChar = true)]
        public static extern int UP_RegisterProduct(byte[] product);
        [DllImport(Library, CharSet = CharSet.Ansi, CallingConvention = CallingConvention.Winapi, ExactSpelling = true, BestFitMapping = false, ThrowOnUnmappableChar = true)]
        public static extern int UP_SetSpecificString(string product, string key, string value);
        [DllImport(Library, CharSet = CharSet.Ansi, CallingConvention = CallingConvention.Winapi, ExactSpelling = true, BestFitMapping = false, ThrowOnUnmappableChar = true)]
        public static extern int UP_SetSpecificString(byte[] product, byte[] key, byte[] value);
        [DllImport(Library, CharSet = CharSet.Ansi, CallingConvention = CallingConvention.Winapi, ExactSpelling = true, BestFitMapping = false, ThrowOnUnmappableChar = true)]
        public static extern int UP_GetSpecificString(string product, string key, byte[] text, int length, out uint timestamp);
        [DllImport(Library, CharSet = CharSet.Ansi, CallingConvention = CallingConvention.Winapi, ExactSpelling = true, BestFitMapping = false, ThrowOnUnmappableChar = true)]
        public static extern int UP_GetSpecificString(string product, string key, byte[] text, int length, IntPtr timestamp);
        [DllImport(Library, CharSet = CharSet.Ansi, CallingConvention = CallingConvention.Winapi, ExactSpelling = true, BestFitMapping = false, ThrowOnUnmappableChar = true)]
        public static extern int UP_GetSpecificString(byte[] product, byte[] key, byte[] text, int length, out uint timestamp);
        [DllImport(Library, CharSet = CharSet.Ansi, CallingConvention = CallingConvention.Winapi, ExactSpelling = true, BestFitMapping = false, ThrowOnUnmappableChar = true)]
        public static extern int UP_GetSpecificString(byte[] product, byte[] key, byte[] text, int length, IntPtr timestamp);
        [DllImport(Library, CharSet = CharSet.Ansi, CallingConvention = CallingConvention.Winapi, ExactSpelling = true, BestFitMapping = false, ThrowOnUnmappableChar = true)]
        public static extern int UP_UnRegisterProduct(string product);
        [DllImport(Library, CharSet = CharSet.Ansi, CallingConvention = CallingConvention.Winapi, ExactSpelling = true, BestFitMapping = false, ThrowOnUnmappableChar = true)]
        public static extern int UP_UnRegisterProduct(byte[] product);
        [DllImport(Library, CharSet = CharSet.Ansi, CallingConvention = CallingConvention.Winapi, ExactSpelling = true, BestFitMapping = false, ThrowOnUnmappableChar = true)]
        public static extern int UP_GetNewestString(string key, byte[] text, int length, byte[] product, int productLength);
        [DllImport(Library, CharSet = CharSet.Ansi, CallingConvention = CallingConvention.Winapi, ExactSpelling = true, BestFitMapping = false, ThrowOnUnmappableChar = true)]
        public static extern int UP_GetNewestString(byte[] key, byte[] text, int length, byte[] product, int productLength);
        [DllImport(Library, CharSet = CharSet.Ansi, CallingConvention = CallingConvention.Winapi, ExactSpelling = true, BestFitMapping = false, ThrowOnUnmappableChar = true)]
        public static extern int UP_GetNewestDate(string key, out int first, out int second, out int third, byte[] product, int productLength);
        [DllImport(Library, CharSet = CharSet.Ansi, CallingConvention = CallingConvention.Winapi, ExactSpelling = true, BestFitMapping = false, ThrowOnUnmappableChar = true)]
        public static extern int UP_GetNewestDate(byte[] key, out int first, out int second, out int third, byte[] product, int productLength);
        [DllImport(Library, CharSet = CharSet.Ansi, CallingConvention = CallingConvention.Winapi, ExactSpelling = true, BestFitMapping = false, ThrowOnUnmappableChar = true)]
        public static extern int UP_GetNewestDouble(string key, out double number, byte[] product, int productLength);
        [DllImport(Library, CharSet = CharSet.Ansi, CallingConvention = CallingConvention.Winapi, ExactSpelling = true, BestFitMapping = false, ThrowOnUnmappableChar = true)]
        public static extern int UP_GetNewestDouble(byte[] key, out double number, byte[] product, int productLength);
        [DllImport(Library, CharSet = CharSet.Ansi, CallingConvention = CallingConvention.Winapi, ExactSpelling = true, BestFitMapping = false, ThrowOnUnmappableChar = true)]
        public static extern int UP_GetSpecificDate(string product, string key, out int first, out int second, out int third, out uint timestamp);
        [DllImport(Library, CharSet = CharSet.Ansi, CallingConvention = CallingConvention.Winapi, ExactSpelling = true, BestFitMapping = false, ThrowOnUnmappableChar = true)]
        public static extern int UP_GetSpecificDate(string product, string key, out int first, out int second, out int third, IntPtr timestamp);
        [DllImport(Library, CharSet = CharSet.Ansi, CallingConvention = CallingConvention.Winapi, ExactSpelling = true, BestFitMapping = false, ThrowOnUnmappableChar = true)]
        public static extern int UP_GetSpecificDate(byte[] product, byte[] key, out int first, out int second, out int third, out uint timestamp);
        [DllImport(Library, CharSet = CharSet.Ansi, CallingConvention = CallingConvention.Winapi, ExactSpelling = true, BestFitMapping = false, ThrowOnUnmappableChar = true)]
        public static extern int UP_GetSpecificDate(byte[] product, byte[] key, out int first, out int second, out int third, IntPtr timestamp);
        [DllImport(Library, CharSet = CharSet.Ansi, CallingConvention = CallingConvention.Winapi, ExactSpelling = true, BestFitMapping = false, ThrowOnUnmappableChar = true)]
        public static extern int UP_GetSpecificDouble(string product, string key, out double number, out uint timestamp);
        [DllImport(Library, CharSet = CharSet.Ansi, CallingConvention = CallingConvention.Winapi, ExactSpelling = true, BestFitMapping = false, ThrowOnUnmappableChar = true)]
        public static extern int UP_GetSpecificDouble(string product, string key, out double number, IntPtr timestamp);
        [DllImport(Library, CharSet = CharSet.Ansi, CallingConvention = CallingConvention.Winapi, ExactSpelling = true, BestFitMapping = false, ThrowOnUnmappableChar = true)]
        public static extern int UP_GetSpecificDouble(byte[] product, byte[] key, out double number, out uint timestamp);
        [DllImport(Library, CharSet = CharSet.Ansi, CallingConvention = CallingConvention.Winapi, ExactSpelling = true, BestFitMapping = false, ThrowOnUnmappableChar = true)]
        public static extern int UP_GetSpecificDouble(byte[] product, byte[] key, out double number, IntPtr timestamp);
        [DllImport(Library, CharSet = CharSet.Ansi, CallingConvention = CallingConvention.Winapi, ExactSpelling = true, BestFitMapping = false, ThrowOnUnmappableChar = true)]
        public static extern int UP_SetSpecificDate(string product, string key, uint first, uint second, uint third);
        [DllImport(Library, CharSet = CharSet.Ansi, CallingConvention = CallingConvention.Winapi, ExactSpelling = true, BestFitMapping = false, ThrowOnUnmappableChar = true)]
        public static extern int UP_SetSpecificDate(byte[] product, byte[] key, uint first, uint second, uint third);
        [DllImport(Library, CharSet = CharSet.Ansi, CallingConvention = CallingConvention.Winapi, ExactSpelling = true, BestFitMapping = false, ThrowOnUnmappableChar = true)]
        public static extern int UP_SetSpecificDouble(string product, string key, double number);
        [DllImport(Library, CharSet = CharSet.Ansi, CallingConvention = CallingConvention.Winapi, ExactSpelling = true, BestFitMapping = false, ThrowOnUnmappableChar = true)]
        public static extern int UP_SetSpecificDouble(byte[] product, byte[] key, double number);
        [DllImport(Library, CharSet = CharSet.Ansi, CallingConvention = CallingConvention.Winapi, ExactSpelling = true, BestFitMapping = false, ThrowOnUnmappableChar = true)]
        public static extern int UP_TimestampIsNewer(uint a, uint b);
        // END GENERATED
    }

    /// <summary>A date as the library stores it: three unsigned numbers, in
    /// the order the product gave them (day/month/year or another
    /// order).</summary>
    public struct DateTriple
    {
        public readonly uint First;
        public readonly uint Second;
        public readonly uint Third;

        public DateTriple(uint first, uint second, uint third)
        {
            First = first;
            Second = second;
            Third = third;
        }

        public override string ToString()
        {
            return First + "/" + Second + "/" + Third;
        }
    }

    /// <summary>Texts as the profile holds them: zero-terminated bytes in the
    /// profile's code page. Any product may have written any byte, and each
    /// reads back as a character that is written back as the same byte, so
    /// that a name read back names the same product when it is passed in
    /// again. (On Windows the system's conversion decides: a single-byte code
    /// page reads every byte, a double-byte one may read a stray byte as a
    /// substitute.)</summary>
    public static class ProfileText
    {
        private static readonly bool OnWindows = Environment.OSVersion.Platform == PlatformID.Win32NT;

        // Windows-1252's characters for the bytes 0x80 to 0x9F; every other
        // byte is the character of its own number. The five bytes the code
        // page leaves undefined read as U+0081, U+008D, U+008F, U+0090 and
        // U+009D, as Windows reads them.
        private const string Windows1252From80To9F =
            "\u20AC\u0081\u201A\u0192\u201E\u2026\u2020\u2021\u02C6\u2030\u0160\u2039\u0152\u008D\u017D\u008F" +
            "\u0090\u2018\u2019\u201C\u201D\u2022\u2013\u2014\u02DC\u2122\u0161\u203A\u0153\u009D\u017E\u0178";

        /// <summary>The text's bytes and a zero byte after them; false for
        /// null, for a text with a zero character (the library would end it
        /// there and name another product or key) and for one with a
        /// character the code page lacks (it would be stored as
        /// another).</summary>
        public static bool TryEncode(string text, out byte[] bytes)
        {
            bytes = text == null || text.IndexOf('\0') >= 0 ? null
                  : OnWindows ? AnsiBytes(text) : Windows1252Bytes(text);
            return bytes != null;
        }

        /// <summary>The text in the buffer, up to its first zero byte.</summary>
        public static string Decode(byte[] buffer)
        {
            if (OnWindows)
            {
                GCHandle pinned = GCHandle.Alloc(buffer, GCHandleType.Pinned);
                try
                {
                    return Marshal.PtrToStringAnsi(pinned.AddrOfPinnedObject());
                }
                finally
                {
                    pinned.Free();
                }
            }
            int length = Array.IndexOf(buffer, (byte)0);
            char[] characters = new char[length < 0 ? buffer.Length : length];
            for (int i = 0; i < characters.Length; i++)
            {
                byte b = buffer[i];
                characters[i] = b >= 0x80 && b <= 0x9F ? Windows1252From80To9F[b - 0x80] : (char)b;
            }
            return new string(characters);
        }

        private static byte[] Windows1252Bytes(string text)
        {
            byte[] bytes = new byte[text.Length + 1];
            for (int i = 0; i < text.Length; i++)
            {
                char c = text[i];
                int high = Windows1252From80To9F.IndexOf(c);
                if (high >= 0)
                    bytes[i] = (byte)(0x80 + high);
                else if (c < 0x80 || (c >= 0xA0 && c <= 0xFF))
                    bytes[i] = (byte)c;
                else
                    return null;
            }
            return bytes;
        }

        // The runtime's own conversion to the ANSI code page, as the string
        // forms have it; it replaces a character the code page lacks with a
        // look-alike or "?", so a text that does not read back as itself is
        // refused.
        private static byte[] AnsiBytes(string text)
        {
            IntPtr copy = Marshal.StringToHGlobalAnsi(text);
            try
            {
                if (Marshal.PtrToStringAnsi(copy) != text)
                    return null;
                int length = 0;
                while (Marshal.ReadByte(copy, length) != 0)
                    length++;
                byte[] bytes = new byte[length + 1];
                Marshal.Copy(copy, bytes, 0, length);
                return bytes;
            }
            finally
            {
                Marshal.FreeHGlobal(copy);
            }
        }
    }

    /// <summary>The profile as a .NET program reads and writes it. A refused
    /// name or value gives false (or null) and changes nothing; so does a
    /// text the library cannot be handed (null, with a zero character, or
    /// with a character the profile's code page lacks), which is refused here
    /// without calling the library.</summary>
    public static class UserProfile
    {
        // A value the library stores is at most 240 bytes (its entry of 255
        // also holds "~~", a lead character and the time of writing; one
        // written by hand may have 255), so the first buffer nearly always
        // fits; a product name may be of any length.
        private const int FirstBufferSize = 256;

        public static bool RegisterProduct(string product)
        {
            byte[] productBytes;
            return ProfileText.TryEncode(product, out productBytes) &&
                   NativeMethods.UP_RegisterProduct(productBytes) == 1;
        }

        public static bool UnRegisterProduct(string product)
        {
            byte[] productBytes;
            return ProfileText.TryEncode(product, out productBytes) &&
                   NativeMethods.UP_UnRegisterProduct(productBytes) == 1;
        }

        public static bool SetSpecificString(string product, string key, string value)
        {
            byte[] productBytes, keyBytes, valueBytes;
            return ProfileText.TryEncode(product, out productBytes) && ProfileText.TryEncode(key, out keyBytes) &&
                   ProfileText.TryEncode(value, out valueBytes) &&
                   NativeMethods.UP_SetSpecificString(productBytes, keyBytes, valueBytes) == 1;
        }

        public static bool SetSpecificDouble(string product, string key, double number)
        {
            byte[] productBytes, keyBytes;
            return ProfileText.TryEncode(product, out productBytes) && ProfileText.TryEncode(key, out keyBytes) &&
                   NativeMethods.UP_SetSpecificDouble(productBytes, keyBytes, number) == 1;
        }

        public static bool SetSpecificDate(string product, string key, uint first, uint second, uint third)
        {
            byte[] productBytes, keyBytes;
            return ProfileText.TryEncode(product, out productBytes) && ProfileText.TryEncode(key, out keyBytes) &&
                   NativeMethods.UP_SetSpecificDate(productBytes, keyBytes, first, second, third) == 1;
        }

        /// <summary>The product's value under key, or null when the product
        /// is not enrolled or the entry is missing or empty.</summary>
        public static string GetSpecificString(string product, string key, out uint timestamp)
        {
            byte[] productBytes, keyBytes;
            uint stamp = 0;
            string text = null, unused;
            bool found = ProfileText.TryEncode(product, out productBytes) && ProfileText.TryEncode(key, out keyBytes) &&
                         CallGrowing((buffer, none) => NativeMethods.UP_GetSpecificString(
                             productBytes, keyBytes, buffer, buffer.Length, out stamp), out text, out unused);
            timestamp = found ? stamp : 0;
            return text;
        }

        /// <summary>A text that is not a number reads as 0.0 and true.</summary>
        public static bool GetSpecificDouble(string product, string key, out double number, out uint timestamp)
        {
            byte[] productBytes, keyBytes;
            number = 0;
            timestamp = 0;
            return ProfileText.TryEncode(product, out productBytes) && ProfileText.TryEncode(key, out keyBytes) &&
                   NativeMethods.UP_GetSpecificDouble(productBytes, keyBytes, out number, out timestamp) == 1;
        }

        /// <summary>The date under key, or null when the entry holds no date.</summary>
        public static DateTriple? GetSpecificDate(string product, string key, out uint timestamp)
        {
            byte[] productBytes, keyBytes;
            int first = 0, second = 0, third = 0;
            uint stamp = 0;
            bool found = ProfileText.TryEncode(product, out productBytes) && ProfileText.TryEncode(key, out keyBytes) &&
                         NativeMethods.UP_GetSpecificDate(productBytes, keyBytes, out first, out second, out third,
                                                          out stamp) == 1;
            timestamp = found ? stamp : 0;
            return found ? UnsignedDate(first, second, third) : (DateTriple?)null;
        }

        /// <summary>Among all enrolled products, the newest value under key
        /// and the product that stored it; null when none has it.</summary>
        public static string GetNewestString(string key, out string product)
        {
            byte[] keyBytes;
            string text = product = null;
            if (ProfileText.TryEncode(key, out keyBytes))
                CallGrowing((buffer, productBuffer) => NativeMethods.UP_GetNewestString(
                    keyBytes, buffer, buffer.Length, productBuffer, productBuffer.Length), out text, out product);
            return text;
        }

        public static bool GetNewestDouble(string key, out double number, out string product)
        {
            byte[] keyBytes;
            double value = 0;
            string unused;
            product = null;
            bool found = ProfileText.TryEncode(key, out keyBytes) &&
                         CallGrowing((none, productBuffer) => NativeMethods.UP_GetNewestDouble(
                             keyBytes, out value, productBuffer, productBuffer.Length), out unused, out product);
            number = found ? value : 0;
            return found;
        }

        public static DateTriple? GetNewestDate(string key, out string product)
        {
            byte[] keyBytes;
            int first = 0, second = 0, third = 0;
            string unused;
            product = null;
            bool found = ProfileText.TryEncode(key, out keyBytes) &&
                         CallGrowing((none, productBuffer) => NativeMethods.UP_GetNewestDate(
                             keyBytes, out first, out second, out third, productBuffer, productBuffer.Length),
                             out unused, out product);
            return found ? UnsignedDate(first, second, third) : (DateTriple?)null;
        }

        public static bool TimestampIsNewer(uint a, uint b)
        {
            return NativeMethods.UP_TimestampIsNewer(a, b) == 1;
        }

        /// <summary>Makes the call with a text and a product buffer, again
        /// with the full one doubled while either is full (the library cuts
        /// a text to the buffer's length less one, so a full buffer may hold
        /// a cut text). False, and both texts null, when the call returns 0.
        /// A text that fills even the largest buffer the call takes throws
        /// OverflowException: it is never returned cut.</summary>
        private static bool CallGrowing(Func<byte[], byte[], int> call, out string text, out string product)
        {
            int textSize = FirstBufferSize, productSize = FirstBufferSize;
            while (true)
            {
                byte[] textBuffer = new byte[textSize];
                byte[] productBuffer = new byte[productSize];
                if (call(textBuffer, productBuffer) != 1)
                {
                    text = product = null;
                    return false;
                }
                if (!IsFull(textBuffer) && !IsFull(productBuffer))
                {
                    text = ProfileText.Decode(textBuffer);
                    product = ProfileText.Decode(productBuffer);
                    return true;
                }
                if (IsFull(textBuffer))
                    textSize = Grown(textSize);
                if (IsFull(productBuffer))
                    productSize = Grown(productSize);
            }
        }

        // The header declares the date components int32_t, but they are
        // stored and read as unsigned decimals: the same 32 bits, read as
        // unsigned.
        private static DateTriple UnsignedDate(int first, int second, int third)
        {
            return new DateTriple(unchecked((uint)first), unchecked((uint)second), unchecked((uint)third));
        }

        private static bool IsFull(byte[] buffer)
        {
            return buffer[buffer.Length - 2] != 0;
        }

        // Twice the size, up to the largest length the call takes.
        private static int Grown(int size)
        {
            if (size == int.MaxValue)
                throw new OverflowException("the text is longer than the largest buffer the library can fill");
            return size > int.MaxValue / 2 ? int.MaxValue : size * 2;
        }
    }
}
