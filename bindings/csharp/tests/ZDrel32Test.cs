// The C# binding against the built library, on the profile directory the
// test names in ZDREL_PROFILE_DIR: every function through the declarations
// and the friendly layer, refused input, a cut buffer, null optional
// outputs. Prints one line a failed check and exits 1 on any.
using System;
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
        Enrolment();
        Texts();
        LongProductName();
        NumbersAndDates();
        Timestamps();
        if (failures > 0)
        {
            Console.WriteLine(failures + " checks failed");
            return 1;
        }
        Console.WriteLine("C# binding: all checks passed");
        return 0;
    }
}
