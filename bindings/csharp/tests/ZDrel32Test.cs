// The C# binding against the built library, on the profile directory the
// test names in ZDREL_PROFILE_DIR: every function through the declarations
// and the friendly layer, refused input, a cut buffer, null optional
// outputs, what cannot be carried and what another product wrote. Prints
// one line a failed check and exits 1 on any.
using System;
using System.Collections.Generic;
using System.IO;
using System.Linq;
using System.Text;
using ZDrel32;

static class ZDrel32Test
{
    static int failures;

    static void Check(bool condition, string what)
    {
        if (condition)
            return;
        Console.WriteLine("FAILED: " + what);
        failures++;
    }

    static void Enrolment()
    {
        Check(NativeMethods.WEP(7) == 1, "WEP returns 1");
        Check(UserProfile.RegisterProduct("Ledger"), "Ledger enrols");
        Check(UserProfile.RegisterProduct("Planner"), "Planner enrols");
        Check(!UserProfile.RegisterProduct("a=b"), "a name with \"=\" is refused");
        Check(!UserProfile.RegisterProduct(null), "a null name is refused");
        Check(UserProfile.RegisterProduct("Gone") && UserProfile.UnRegisterProduct("Gone"), "Gone enrols and withdraws");
        Check(!UserProfile.UnRegisterProduct("Gone"), "a withdrawn product withdraws no more");
        Check(!UserProfile.SetSpecificString("Gone", "City", "Oslo"), "a withdrawn product stores nothing");
    }

    static void Texts()
    {
        uint timestamp;
        Check(UserProfile.SetSpecificString("Ledger", "City", "Lisbon"), "Ledger stores a city");
        Check(UserProfile.GetSpecificString("Ledger", "City", out timestamp) == "Lisbon" && timestamp > 0,
              "Lisbon with its time of writing");
        Check(UserProfile.GetSpecificString("Ledger", "Nothing", out timestamp) == null && timestamp == 0,
              "a missing key reads as null");
        Check(!UserProfile.SetSpecificString("Ledger", "Bad", "line\nbreak"), "a line break is refused");
        Check(!UserProfile.SetSpecificString("Ledger", null, "v"), "a null key is refused");

        // A buffer of 5 bytes takes 4 characters, and everything after them is zero.
        byte[] buffer = Encoding.ASCII.GetBytes("xxxxxxxx");
        Check(NativeMethods.UP_GetSpecificString("Ledger", "City", buffer, 5, IntPtr.Zero) == 1,
              "a cut read with no timestamp");
        Check(Encoding.ASCII.GetString(buffer) == "Lisb\0xxx", "the text cut to the buffer, nothing past it");
        Check(NativeMethods.UP_GetSpecificString("Ledger", "City", buffer, 0, IntPtr.Zero) == 0,
              "a length of 0 is refused");

        string writer;
        Check(UserProfile.SetSpecificString("Planner", "City", "Porto"), "Planner stores a city");
        string newest = UserProfile.GetNewestString("City", out writer);
        Check((newest == "Porto" && writer == "Planner") || (newest == "Lisbon" && writer == "Ledger"),
              "the newest city and its writer");
        buffer = new byte[16];
        Check(NativeMethods.UP_GetNewestString("City", buffer, buffer.Length, null, 0) == 1,
              "newest without its product");
        Check(UserProfile.GetNewestString("Unknown", out writer) == null && writer == null, "no product has Unknown");
    }

    // A product name longer than the first buffer: the layer reads it whole.
    static void LongProductName()
    {
        string name = new string('p', 300);
        string writer;
        Check(UserProfile.RegisterProduct(name), "a long product name enrols");
        Check(UserProfile.SetSpecificString(name, "Only", "here"), "and stores a value");
        Check(UserProfile.GetNewestString("Only", out writer) == "here" && writer == name,
              "the newest value with the whole long name");
    }

    static void NumbersAndDates()
    {
        double number;
        uint timestamp;
        string writer;
        Check(UserProfile.SetSpecificDouble("Ledger", "Income", 1234.5), "a number is stored");
        Check(UserProfile.GetSpecificDouble("Ledger", "Income", out number, out timestamp) && number == 1234.5,
              "1234.5 reads back");
        Check(NativeMethods.UP_GetSpecificDouble("Ledger", "Income", out number, IntPtr.Zero) == 1,
              "a number without its timestamp");
        Check(UserProfile.GetNewestDouble("Income", out number, out writer) && writer == "Ledger" && number == 1234.5,
              "the newest number is Ledger's");
        Check(!UserProfile.GetSpecificDouble("Ledger", "Nothing", out number, out timestamp), "a missing number");

        Check(UserProfile.SetSpecificDate("Planner", "Holiday", 24, 12, 2026), "a date is stored");
        DateTriple? date = UserProfile.GetSpecificDate("Planner", "Holiday", out timestamp);
        Check(date.HasValue && date.Value.ToString() == "24/12/2026" && timestamp > 0, "24/12/2026 reads back");
        Check(UserProfile.GetSpecificDate("Ledger", "City", out timestamp) == null && timestamp == 0,
              "a text that is no date reads as null");
        date = UserProfile.GetNewestDate("Holiday", out writer);
        Check(date.HasValue && date.Value.Third == 2026 && writer == "Planner", "the newest date is Planner's");
        int first, second, third;
        Check(NativeMethods.UP_GetNewestDate("Holiday", out first, out second, out third, null, 0) == 1 && first == 24,
              "the newest date without its product");
    }

    static string ProfilePath()
    {
        return Path.Combine(Environment.GetEnvironmentVariable("ZDREL_PROFILE_DIR"), "zandurel.ini");
    }

    // Names and a value as another product may have written them, before any
    // call: the five bytes Windows-1252 leaves undefined, and 0xE9, which is
    // no UTF-8 on its own. A plain value reads as it stands.
    static readonly byte[] WrittenElsewhere = Encoding.GetEncoding(28591).GetBytes(
        "[Products]\r\nCaf\u00E9\u0081\u008D\u008F\u0090\u009D=1\r\n" +
        "[Caf\u00E9\u0081\u008D\u008F\u0090\u009D]\r\nStreet=Rua\u0081\u009D\u00FF\r\n");

    static void Check(Func<bool> check, string what)
    {
        try
        {
            Check(check(), what);
        }
        catch (Exception e)
        {
            Check(false, what + " (" + e.GetType().Name + ")");
        }
    }

    static KeyValuePair<string, Func<bool>> Case(string what, Func<bool> call)
    {
        return new KeyValuePair<string, Func<bool>>(what, call);
    }

    // What the library cannot be handed as it is: a zero character would end
    // the C string there ("Led\0ger" names Led, which is enrolled and has a
    // City), a character the code page lacks would be stored as another. Each
    // is refused before the library is called, the profile byte for byte as
    // it was.
    static void Refused()
    {
        uint timestamp;
        string writer;
        Check(UserProfile.SetSpecificString("Ledger", "City", "Lisbon"), "Ledger stores a city");
        var cases = new[]
        {
            Case("a product name with a zero character enrols", () => UserProfile.RegisterProduct("Led\0ger")),
            Case("a product name with a zero character withdraws", () => UserProfile.UnRegisterProduct("Led\0ger")),
            Case("a product name with a zero character stores", () => UserProfile.SetSpecificString("Led\0ger", "City", "Bergen")),
            Case("a key with a zero character stores", () => UserProfile.SetSpecificString("Ledger", "City\0Old", "Bergen")),
            Case("a value with a zero character stores", () => UserProfile.SetSpecificString("Ledger", "City", "Oslo\0Bergen")),
            Case("a key with a zero character stores a number", () => UserProfile.SetSpecificDouble("Ledger", "City\0Old", 1.5)),
            Case("a product name with a zero character stores a date", () => UserProfile.SetSpecificDate("Led\0ger", "City", 1, 2, 3)),
            Case("a product name with a zero character reads", () => UserProfile.GetSpecificString("Led\0ger", "City", out timestamp) != null),
            Case("a key with a zero character reads the newest", () => UserProfile.GetNewestString("City\0Old", out writer) != null),
            Case("a character Windows-1252 lacks stores", () => UserProfile.SetSpecificString("Ledger", "Greek", "\u03BB")),
        };
        foreach (var refused in cases)
        {
            Check(UserProfile.RegisterProduct("Led") && UserProfile.SetSpecificString("Led", "City", "Oslo"),
                  "Led is enrolled and stores a city");
            byte[] before = File.ReadAllBytes(ProfilePath());
            Check(() => !refused.Value() && File.ReadAllBytes(ProfilePath()).SequenceEqual(before),
                  "refused: " + refused.Key);
        }
    }

    // What comes back whole: names another product wrote (the name read
    // back names the product again), texts in the profile's code page, date
    // components above 2^31, a product name over 1 MiB.
    static void ReadBackWhole()
    {
        uint timestamp;
        string writer = null;
        Check(() => UserProfile.GetNewestString("Street", out writer) == "Rua\u0081\u009D\u00FF" &&
                    writer == "Caf\u00E9\u0081\u008D\u008F\u0090\u009D", "the bytes another product wrote read back");
        Check(() => UserProfile.SetSpecificString(writer, "Street", "Rua\u0081\u009D\u00FF!") &&
                    UserProfile.GetSpecificString(writer, "Street", out timestamp) == "Rua\u0081\u009D\u00FF!",
              "the name read back names the product again");

        byte[] buffer = new byte[32];
        Check(() => UserProfile.SetSpecificString("Ledger", "Street", "Rua S\u00E3o Bento \u20AC") &&
                    NativeMethods.UP_GetSpecificString("Ledger", "Street", buffer, buffer.Length, IntPtr.Zero) == 1 &&
                    buffer.Take(16).SequenceEqual(new byte[] { 0x52, 0x75, 0x61, 0x20, 0x53, 0xE3, 0x6F, 0x20, 0x42, 0x65,
                                                               0x6E, 0x74, 0x6F, 0x20, 0x80, 0 }),
              "a text is stored in Windows-1252, as every other product reads it");

        DateTriple? date = null;
        Check(() => UserProfile.SetSpecificDate("Planner", "Big", 3000000000, uint.MaxValue, 0) &&
                    (date = UserProfile.GetSpecificDate("Planner", "Big", out timestamp)).HasValue &&
                    date.Value.ToString() == "3000000000/4294967295/0", "date components read back unsigned");
        Check(() => (date = UserProfile.GetNewestDate("Big", out writer)).HasValue &&
                    date.Value.ToString() == "3000000000/4294967295/0", "the newest date reads back unsigned");

        string name = new string('p', (1 << 20) + 1);
        Check(() => UserProfile.RegisterProduct(name) && UserProfile.SetSpecificString(name, "Alone", "here") &&
                    UserProfile.GetNewestString("Alone", out writer) == "here" && writer == name,
              "a product name over 1 MiB reads back whole");
    }

    static void Timestamps()
    {
        Check(UserProfile.TimestampIsNewer(2, 1), "2 is newer than 1");
        Check(!UserProfile.TimestampIsNewer(1, 1), "1 is not newer than 1");
        Check(UserProfile.TimestampIsNewer(uint.MaxValue, 0), "timestamps are unsigned");
    }

    static int Main()
    {
        if (string.IsNullOrEmpty(Environment.GetEnvironmentVariable("ZDREL_PROFILE_DIR")))
        {
            Console.WriteLine("ZDREL_PROFILE_DIR must name a scratch directory");
            return 2;
        }
        File.WriteAllBytes(ProfilePath(), WrittenElsewhere);
        Enrolment();
        Texts();
        LongProductName();
        NumbersAndDates();
        Timestamps();
        Refused();
        ReadBackWhole();
        if (failures > 0)
        {
            Console.WriteLine(failures + " checks failed");
            return 1;
        }
        Console.WriteLine("C# binding: all checks passed");
        return 0;
    }
}
