// zdrel32 for C# and the other .NET languages: the thirteen functions of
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
// Strings cross as 8-bit strings in the system's ANSI code page, converted
// by the runtime (CharSet.Ansi). Results are 1 for success (for a query: a
// value was found) and 0 otherwise; a call that returns 0 has written none
// of its outputs.
using System;
using System.Runtime.InteropServices;

namespace ZDrel32
{
    /// <summary>The exported functions, one declaration each, as the header
    /// has them. Text outputs are byte buffers with their length in bytes, the
    /// terminating zero included; a null product buffer skips that output, and
    /// the IntPtr forms take IntPtr.Zero to skip the timestamp.</summary>
    public static class NativeMethods
    {
        /// <summary>The module's name; Windows finds it beside the program.</summary>
        public const string Library = "ZDREL32.dll";

        // BEGIN GENERATED from src/interface/signatures.list by bindings/generate.py
        [DllImport(Library, CharSet = CharSet.Ansi, CallingConvention = CallingConvention.Winapi, ExactSpelling = true)]
        public static extern int WEP(int exitCode);
        [DllImport(Library, CharSet = CharSet.Ansi, CallingConvention = CallingConvention.Winapi, ExactSpelling = true)]
        public static extern int UP_RegisterProduct(string product);
        [DllImport(Library, CharSet = CharSet.Ansi, CallingConvention = CallingConvention.Winapi, ExactSpelling = true)]
        public static extern int UP_SetSpecificString(string product, string key, string value);
        [DllImport(Library, CharSet = CharSet.Ansi, CallingConvention = CallingConvention.Winapi, ExactSpelling = true)]
        public static extern int UP_GetSpecificString(string product, string key, byte[] text, int length, out uint timestamp);
        [DllImport(Library, CharSet = CharSet.Ansi, CallingConvention = CallingConvention.Winapi, ExactSpelling = true)]
        public static extern int UP_GetSpecificString(string product, string key, byte[] text, int length, IntPtr timestamp);
        [DllImport(Library, CharSet = CharSet.Ansi, CallingConvention = CallingConvention.Winapi, ExactSpelling = true)]
        public static extern int UP_UnRegisterProduct(string product);
        [DllImport(Library, CharSet = CharSet.Ansi, CallingConvention = CallingConvention.Winapi, ExactSpelling = true)]
        public static extern int UP_GetNewestString(string key, byte[] text, int length, byte[] product, int productLength);
        [DllImport(Library, CharSet = CharSet.Ansi, CallingConvention = CallingConvention.Winapi, ExactSpelling = true)]
        public static extern int UP_GetNewestDate(string key, out int first, out int second, out int third, byte[] product, int productLength);
        [DllImport(Library, CharSet = CharSet.Ansi, CallingConvention = CallingConvention.Winapi, ExactSpelling = true)]
        public static extern int UP_GetNewestDouble(string key, out double number, byte[] product, int productLength);
        [DllImport(Library, CharSet = CharSet.Ansi, CallingConvention = CallingConvention.Winapi, ExactSpelling = true)]
        public static extern int UP_GetSpecificDate(string product, string key, out int first, out int second, out int third, out uint timestamp);
        [DllImport(Library, CharSet = CharSet.Ansi, CallingConvention = CallingConvention.Winapi, ExactSpelling = true)]
        public static extern int UP_GetSpecificDate(string product, string key, out int first, out int second, out int third, IntPtr timestamp);
        [DllImport(Library, CharSet = CharSet.Ansi, CallingConvention = CallingConvention.Winapi, ExactSpelling = true)]
        public static extern int UP_GetSpecificDouble(string product, string key, out double number, out uint timestamp);
        [DllImport(Library, CharSet = CharSet.Ansi, CallingConvention = CallingConvention.Winapi, ExactSpelling = true)]
        public static extern int UP_GetSpecificDouble(string product, string key, out double number, IntPtr timestamp);
        [DllImport(Library, CharSet = CharSet.Ansi, CallingConvention = CallingConvention.Winapi, ExactSpelling = true)]
        public static extern int UP_SetSpecificDate(string product, string key, uint first, uint second, uint third);
        [DllImport(Library, CharSet = CharSet.Ansi, CallingConvention = CallingConvention.Winapi, ExactSpelling = true)]
        public static extern int UP_SetSpecificDouble(string product, string key, double number);
        [DllImport(Library, CharSet = CharSet.Ansi, CallingConvention = CallingConvention.Winapi, ExactSpelling = true)]
        public static extern int UP_TimestampIsNewer(uint a, uint b);
        // END GENERATED
    }

    /// <summary>A date as the library stores it: three numbers, in the
    /// order the product gave them (day/month/year or another order).</summary>
    public struct DateTriple
    {
        public readonly int First;
        public readonly int Second;
        public readonly int Third;

        public DateTriple(int first, int second, int third)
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

    /// <summary>The profile as a .NET program reads and writes it. A refused
    /// name or value gives false (or null) and changes nothing.</summary>
    public static class UserProfile
    {
        // A stored value is at most 255 bytes, so the first buffer nearly
        // always fits; a hand-edited profile may hold longer product names.
        private const int FirstBufferSize = 256;
        private const int LargestBufferSize = 1 << 20;

        public static bool RegisterProduct(string product)
        {
            return NativeMethods.UP_RegisterProduct(product) == 1;
        }

        public static bool UnRegisterProduct(string product)
        {
            return NativeMethods.UP_UnRegisterProduct(product) == 1;
        }

        public static bool SetSpecificString(string product, string key, string value)
        {
            return NativeMethods.UP_SetSpecificString(product, key, value) == 1;
        }

        public static bool SetSpecificDouble(string product, string key, double number)
        {
            return NativeMethods.UP_SetSpecificDouble(product, key, number) == 1;
        }

        public static bool SetSpecificDate(string product, string key, uint first, uint second, uint third)
        {
            return NativeMethods.UP_SetSpecificDate(product, key, first, second, third) == 1;
        }

        /// <summary>The product's value under key, or null when the product
        /// is not enrolled or the entry is missing or empty.</summary>
        public static string GetSpecificString(string product, string key, out uint timestamp)
        {
            uint stamp = 0;
            string text, unused;
            bool found = CallGrowing((buffer, none) =>
                NativeMethods.UP_GetSpecificString(product, key, buffer, buffer.Length, out stamp), out text, out unused);
            timestamp = found ? stamp : 0;
            return text;
        }

        /// <summary>A text that is not a number reads as 0.0 and true.</summary>
        public static bool GetSpecificDouble(string product, string key, out double number, out uint timestamp)
        {
            return NativeMethods.UP_GetSpecificDouble(product, key, out number, out timestamp) == 1;
        }

        /// <summary>The date under key, or null when the entry holds no date.</summary>
        public static DateTriple? GetSpecificDate(string product, string key, out uint timestamp)
        {
            int first, second, third;
            uint stamp;
            bool found = NativeMethods.UP_GetSpecificDate(product, key, out first, out second, out third, out stamp) == 1;
            timestamp = found ? stamp : 0;
            return found ? new DateTriple(first, second, third) : (DateTriple?)null;
        }

        /// <summary>Among all enrolled products, the newest value under key
        /// and the product that stored it; null when none has it.</summary>
        public static string GetNewestString(string key, out string product)
        {
            string text;
            CallGrowing((buffer, productBuffer) =>
                NativeMethods.UP_GetNewestString(key, buffer, buffer.Length, productBuffer, productBuffer.Length),
                out text, out product);
            return text;
        }

        public static bool GetNewestDouble(string key, out double number, out string product)
        {
            double value = 0;
            string unused;
            bool found = CallGrowing((none, productBuffer) =>
                NativeMethods.UP_GetNewestDouble(key, out value, productBuffer, productBuffer.Length),
                out unused, out product);
            number = found ? value : 0;
            return found;
        }

        public static DateTriple? GetNewestDate(string key, out string product)
        {
            int first = 0, second = 0, third = 0;
            string unused;
            bool found = CallGrowing((none, productBuffer) =>
                NativeMethods.UP_GetNewestDate(key, out first, out second, out third, productBuffer, productBuffer.Length),
                out unused, out product);
            return found ? new DateTriple(first, second, third) : (DateTriple?)null;
        }

        public static bool TimestampIsNewer(uint a, uint b)
        {
            return NativeMethods.UP_TimestampIsNewer(a, b) == 1;
        }

        /// <summary>Makes the call with a text and a product buffer of one
        /// size, doubled while either is full (the library cuts a text to
        /// the buffer's length less one, so a full buffer may hold a cut
        /// text). False, and both texts null, when the call returns 0.</summary>
        private static bool CallGrowing(Func<byte[], byte[], int> call, out string text, out string product)
        {
            for (int size = FirstBufferSize; ; size *= 2)
            {
                byte[] textBuffer = new byte[size];
                byte[] productBuffer = new byte[size];
                if (call(textBuffer, productBuffer) != 1)
                {
                    text = product = null;
                    return false;
                }
                if ((IsFull(textBuffer) || IsFull(productBuffer)) && size < LargestBufferSize)
                    continue;
                text = Decode(textBuffer);
                product = Decode(productBuffer);
                return true;
            }
        }

        private static bool IsFull(byte[] buffer)
        {
            return buffer[buffer.Length - 2] != 0;
        }

        // The bytes as the runtime reads any ANSI string from native code, so
        // that a value reads back as the string that stored it.
        private static string Decode(byte[] buffer)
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
    }
}
