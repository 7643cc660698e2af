// The remount gate reader's rules that need nothing but memory: its error
// convention, the identifier and number parsers, option lists, and whether
// two views of /system name one and the same storage. Runs as any user,
// without the test sandbox.
#include <errno.h>
#include <gtest/gtest.h>
#include <sys/sysmacros.h>

#include <cstdint>
#include <exception>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <typeinfo>

#include "vendor_remount_gate.h"

namespace {

namespace gate = vendor_remount_gate::detail;

// ------------------------------------------------------------------ demand

static_assert(std::is_base_of_v<std::runtime_error, gate::Error> &&
                  std::is_nothrow_copy_constructible_v<gate::Error>,
              "a raised code is a standard runtime error, copied without throwing");

TEST(Demand, RaisesExactlyTheCodeWithErrnoAndLeavesErrnoAlone) {
  EXPECT_NO_THROW(gate::demand(true, "vendor_gate_read_failed"));
  // A value that nothing in this test would set by accident, so finding it in the handler shows
  // that it came through the raise.
  errno = EXDEV;
  try {
    gate::demand(false, "vendor_gate_read_failed");
    ADD_FAILURE() << "demand(false) returned";
  } catch (const std::exception& raised) {
    // Checked first, before other calls in the handler get a chance to change errno.
    EXPECT_EQ(errno, EXDEV);
    // typeid on the reference gives the type of the object that was thrown, so a class derived
    // from Error would fail here too.
    EXPECT_EQ(typeid(raised), typeid(gate::Error));
    EXPECT_STREQ(raised.what(), "vendor_gate_read_failed");
    // The pointer form of the cast gives null instead of throwing, which the assertion below
    // reports before number() is used.
    const auto* error = dynamic_cast<const gate::Error*>(&raised);
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->number(), EXDEV);
  }
}

// errno as the failed call left it travels with the code, whatever changes
// errno before the catcher reads it (here the destructor of a local).
TEST(Demand, CarriesErrnoAsItWasAtTheRaise) {
  struct ChangesErrno {
    ~ChangesErrno() { errno = EINVAL; }
  };
  try {
    // Destroyed while the stack unwinds, after the raise and before the handler's first line, so
    // its destructor is the last to set errno.
    const ChangesErrno local;
    errno = ELOOP;
    gate::demand(false, "vendor_gate_open_failed");
  } catch (const gate::Error& raised) {
    // Confirms that errno really was overwritten on the way; otherwise the next check would not
    // show that number() kept its own copy.
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(raised.number(), ELOOP);
  }
}

// ------------------------------------------------------------------ token

TEST(Token, AcceptsOneTo128CharactersOfTheSet) {
  // 65 characters, within the limit of 128, so this one string tests the whole set at once.
  const std::string set = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_.-";
  // The row of 127 dashes and a newline has a permitted length of 128, so only the newline can be
  // the reason for refusing it. The row with a NUL gives its size of 3 explicitly, since a plain
  // literal would end at the NUL and pass as "a".
  const struct {
    std::string text;
    bool expected;
  } cases[] = {
      {"", false},
      {"a", true},
      {set, true},
      {std::string(128, 'x'), true},
      {std::string(129, 'x'), false},
      {std::string(127, '-') + "\n", false},
      {"2f1c8d0e-6a3b-4c5d-9e8f-0a1b2c3d4e5f", true},  // a boot ID
      {"2f1c8d0e-6a3b-4c5d-9e8f-0a1b2c3d4e5f\n", false},
      {"a b", false},
      {" ab", false},
      {"a/b", false},
      {"a:b", false},
      {"a\tb", false},
      {"a\rb", false},
      {std::string("a\0b", 3), false},
      {"caf\xc3\xa9", false},
      {"a+b", false},
      {"a,b", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(gate::token(c.text), c.expected)
        << '"' << c.text << '"' << " (" << c.text.size() << ")";
}

// --------------------------------------------------------------- uintText

TEST(UintText, AcceptsExactlyThePlainDecimalFormsOf64Bits) {
  // Stands in the output before each call, so that a refused text can be shown to have left it
  // alone.
  const uint64_t kUntouched = 0x5eed5eed5eed5eedULL;
  // One final newline is dropped, and what is left must be a plain number without leading zeros.
  // The overflow rows fail in different places: ...616 shares its first 19 digits with the largest
  // value and is too big only in the last, while in ...620 those 19 digits are already too big.
  // Arithmetic that wrapped around would read the latter as 4.
  const struct {
    std::string text;
    bool expected;
    uint64_t value;
  } cases[] = {
      {"0", true, 0},
      {"0\n", true, 0},
      {"1\n", true, 1},
      {"7", true, 7},
      {"65536\n", true, 65536},
      {"18446744073709551615", true, UINT64_MAX},
      {"18446744073709551615\n", true, UINT64_MAX},  // 21 characters before the newline goes
      {"12345678901234567890", true, 12345678901234567890ULL},
      {"18446744073709551616", false, 0},
      {"18446744073709551620", false, 0},
      {"99999999999999999999", false, 0},
      {"100000000000000000000", false, 0},  // 21 digits
      {"000000000000000000001", false, 0},
      {"18446744073709551615\n\n", false, 0},
      {"", false, 0},
      {"\n", false, 0},
      {"1\n\n", false, 0},
      {"00", false, 0},
      {"07", false, 0},
      {"00\n", false, 0},
      {"+1", false, 0},
      {"-1", false, 0},
      {"-0", false, 0},
      {" 1", false, 0},
      {"1 ", false, 0},
      {"1 \n", false, 0},
      {"\t1", false, 0},
      {"1\r", false, 0},
      {"1\r\n", false, 0},
      {"\n1", false, 0},
      {"0x1f", false, 0},
      {"1e3", false, 0},
      {"1,000", false, 0},
      {std::string("1\0", 2), false, 0},
      {"\xd9\xa1", false, 0},  // a non-ASCII digit
  };
  for (const auto& c : cases) {
    uint64_t value = kUntouched;
    const std::string before = c.text;
    EXPECT_EQ(gate::uintText(c.text, &value), c.expected) << '"' << c.text << '"';
    // A parser that stored digits as it went would be caught here by the rows that turn invalid
    // late, such as "1 " or "1e3".
    EXPECT_EQ(value, c.expected ? c.value : kUntouched) << '"' << c.text << '"';
    EXPECT_EQ(c.text, before);
  }
}

// ------------------------------------------------------------------ options

TEST(Options, NormalisesOrRefusesWithoutTouchingTheOutputs) {
  // Exactly one item must be "ro" or "rw"; it is taken out, and the rest is sorted and joined
  // again, so "rw,nosuid,nodev,relatime" gives "nodev,nosuid,relatime". Items have to match as a
  // whole: "errors=remount-ro" does not count as "ro". Repeated and empty items are refused, which
  // is why "ro," passes and "ro,," does not.
  const struct {
    std::string list;
    bool accepted;
    bool ro;
    std::string other;
  } cases[] = {
      {"ro,relatime", true, true, "relatime"},
      {"rw,nosuid,nodev,relatime", true, false, "nodev,nosuid,relatime"},
      {"ro", true, true, ""},
      {"rw", true, false, ""},
      {"ro,", true, true, ""},  // a final comma yields no item
      {"relatime,ro", true, true, "relatime"},
      {"ro,errors=remount-ro", true, true, "errors=remount-ro"},
      {"rw,Ro", true, false, "Ro"},
      {"ro, nodev", true, true, " nodev"},                       // nothing is trimmed
      {"rw,b,B,a,ab,\xc3x,_", true, false, "B,_,a,ab,b,\xc3x"},  // unsigned byte order
      {"ro,rw", false, false, ""},
      {"rw,relatime,ro", false, false, ""},
      {"relatime", false, false, ""},
      {"", false, false, ""},
      {",", false, false, ""},
      {"RO", false, false, ""},
      {" ro", false, false, ""},
      {"ro,nodev,nodev", false, false, ""},
      {"ro,ro", false, false, ""},
      {",ro", false, false, ""},
      {"ro,,nodev", false, false, ""},
      {"ro,,", false, false, ""},
  };
  for (const auto& c : cases) {
    // Both starting values are needed: with false alone, a refused list that wrongly set the flag
    // to false would look untouched.
    for (const bool before : {false, true}) {
      bool ro = before;
      std::string other = "untouched";
      EXPECT_EQ(gate::options(c.list, &ro, &other), c.accepted) << '"' << c.list << '"';
      EXPECT_EQ(ro, c.accepted ? c.ro : before) << '"' << c.list << '"';
      EXPECT_EQ(other, c.accepted ? c.other : "untouched") << '"' << c.list << '"';
    }
  }
}

// ------------------------------------------------------------- sameStorage

TEST(SameStorage, OneAndTheSameExt4Device) {
  // The device appears twice, as the text 179:9 and as the number from makedev(179, 9). The rows
  // change one of them at a time to show that both are compared.
  gate::View base;
  base.source = "/dev/block/mmcblk0p9";
  base.device = "179:9";
  base.filesystem = "ext4";
  base.flags = "relatime";
  base.super_flags = "seclabel";
  base.rdev = makedev(179, 9);
  base.readonly = true;
  // Works on a copy, so `base` stays the same for all rows and each row differs from it only in
  // what its lambda changes.
  const auto with = [&](auto change) {
    gate::View view = base;
    change(view);
    return view;
  };
  // Source, device text, filesystem and rdev must agree, and the filesystem must be ext4; flags
  // and the read-only state do not matter. Two empty views agree in each field and still fail, as
  // they are not ext4. The device is compared as text: 179:09 differs from 179:9.
  const struct {
    const char* name;
    gate::View a;
    gate::View b;
    bool same;
  } cases[] = {
      {"identical", base, base, true},
      {"other flags", base, with([](gate::View& v) { v.flags = "nodev"; }), true},
      {"other superblock flags", base, with([](gate::View& v) { v.super_flags = ""; }), true},
      {"one writable", base, with([](gate::View& v) { v.readonly = false; }), true},
      {"both ext3", with([](gate::View& v) { v.filesystem = "ext3"; }),
       with([](gate::View& v) { v.filesystem = "ext3"; }), false},
      {"first not ext4", with([](gate::View& v) { v.filesystem = "tmpfs"; }), base, false},
      {"second not ext4", base, with([](gate::View& v) { v.filesystem = "EXT4"; }), false},
      {"both empty", gate::View{}, gate::View{}, false},
      {"other source", base, with([](gate::View& v) { v.source = "/dev/block/mmcblk0p10"; }),
       false},
      {"other device text", base, with([](gate::View& v) { v.device = "179:09"; }), false},
      {"other rdev", base, with([](gate::View& v) { v.rdev = makedev(179, 10); }), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(gate::sameStorage(c.a, c.b), c.same) << c.name;
    // The order of the two views must not matter, so each row is asked both ways.
    EXPECT_EQ(gate::sameStorage(c.b, c.a), c.same) << c.name << ", swapped";
  }
}

}  // namespace
