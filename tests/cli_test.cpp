// The command line as a user meets it: fw2hex run as a process in a fresh
// folder, checking its output streams, its status and the files it leaves.
#include <gtest/gtest.h>

#include <csignal>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <set>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "test_support.h"

namespace {

const std::string usage = "Binary STM32 to iHex\n"
                          "Options:\n"
                          "\t-a #\tloading address (default is 0x8000000)\n"
                          "\t-s\tsave space by ommiting regions of 0xff\n"
                          "\t-h\thelp\n"
                          "Example: fw2hex binary_image\n"
                          "\t-o file\twrite to file instead of the image's name with .hex (- for standard output)\n"
                          "\t-O format\toutput format: hex, bin, dfu[:VID:PID], srec or uf2:FAMILY\n"
                          "\t-m #:file\tadd the image file at address #\n"
                          "\t-i file\tadd the data of the file (ELF, Intel HEX, S-records, DfuSe or UF2)\n"
                          "\t-c #:#[:alg]\tadd the CRC (stm32 or crc32) of the region from the first # up to the second, at the second\n"
                          "\t-v\tshow the layout on standard error\n"
                          "\t-V\tversion (also --version; --help is -h)\n"
                          "\t--mcuboot #:#\tmake the MCUboot image of the slot from the first # up to the second, "
                          "shaped by --header-size, --image-version, --align, --max-align, --max-sectors, "
                          "--overwrite-only, --pad, --confirm, --security-counter, --erased-val, --key and "
                          "--public-key-format, as imgtool's options of those names\n"
                          "Long options: --address (-a), --omit-blank (-s), --output (-o), --format (-O), --merge (-m), "
                          "--input (-i), --crc (-c), --verbose (-v), --version (-V), --help (-h); --name=value or --name value\n";
const std::string impossible = "getopt returned impossible value: 63 ('?')\nTry 'fw2hex -h' for the options.\n";
const std::string no_input = "No input file specifed.\n\n";

// image.bin: one data byte and a blank tail of 15.
const bytes image = bytes{0x01} + repeat(15, 0xFF);
const std::string eof = ":00000001FF\n";
const std::string image_hex = ":020000040800F2\n:1000000001FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFE\n" + eof;
const std::string image_hex_s = ":020000040800F2\n:0100000001FE\n" + eof;
const std::string image_hex_at_0 = ":020000040000FA\n:1000000001FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFE\n" + eof;
const std::string image_hex_at_4000 = ":020000040800F2\n:1040000001FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFBE\n" + eof;
const std::string image_hex_at_top = ":02000004FFFFFC\n:10FFF00001FFFFFFFFFFFFFFFFFFFFFFFFFFFFFF0F\n" + eof;
const std::string version = "fw2hex " FW2HEX_VERSION "\n";
std::string no_data(const std::string &name)
{
    return "Image '" + name + "' holds no data; the output has only the End Of File record\n";
}
const std::string too_large = "Image 'image.bin' does not fit in the 32-bit address space at 0xFFFFFFFF\n";
// image.bin twice, touching, and 16 counting bytes across a 64 KiB boundary.
const std::string merged_hex = ":020000040800F2\n:1000000001FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFE\n"
                               ":1000100001FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFEE\n:020000040801F1\n"
                               ":08FFF8000001020304050607E5\n:020000040802F0\n:0800000008090A0B0C0D0E0F9C\n" + eof;
std::string bad_placement(const std::string &argument)
{
    return "Invalid argument '" + argument + "' for -m: expected ADDRESS:IMAGE, ADDRESS in 1 to 8 hexadecimal digits\n";
}

// image.bin at the start of a slot and again in its middle, the gaps
// filled, and the slot's STM32 CRC at its end (checked with Python).
const std::string slot_hex = ":020000040800F2\n:1000000001FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFE\n"
                             ":10001000FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF0\n:1000200001FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFDE\n"
                             ":10003000FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFD0\n:040040009B6DC7D01D\n" + eof;
const std::string slot_layout = "0x08000000-0x0800000F         16 bytes  image.bin\n"
                                "0x08000010-0x0800001F         16 bytes  0xFF fill\n"
                                "0x08000020-0x0800002F         16 bytes  image.bin\n"
                                "0x08000030-0x0800003F         16 bytes  0xFF fill\n"
                                "0x08000040-0x08000043          4 bytes  CRC stm32 of 0x08000000-0x0800003F: 0xD0C76D9B\n";
std::string bad_crc(const std::string &argument, const std::string &why)
{
    return "Invalid argument '" + argument + "' for -c: " + why + "\n";
}
const std::string crc_syntax = "expected START:END[:ALGORITHM], START and END in 1 to 8 hexadecimal digits";

// An Intel HEX part: two records in a row, a gap, one more.
const std::string part_hex = ":020000040800F2\n:0400100001020304E2\n:0400140005060708CE\n:04010000AABBCCDDED\n" + eof;
std::string hex_fault(const std::string &file, const std::string &where)
{
    return file + where + "\n";
}
std::string empty_region(const std::string &crc)
{
    return "The region of -c '" + crc + "' holds no byte of any image or part: its CRC would make a bootloader take "
           "erased flash for an application\n";
}
std::string not_a_part(const std::string &file)
{
    return "File '" + file + "' is in none of the formats -i reads (ELF, DfuSe, UF2, Intel HEX, S-records): a raw image "
           "goes as the operand, or as -m ADDRESS:FILE\n";
}
std::string after_image(const std::string &argument, const std::string &image)
{
    return "Argument '" + argument + "' after the image '" + image + "' is not used: options go before the image, and "
           "further images are added with -m ADDRESS:IMAGE or -i FILE\n";
}
std::string bad_load(const std::string &argument)
{
    return "Invalid argument '" + argument + "' for -a: expected a hexadecimal address, such as 8004000 or 0x8004000\n";
}

// image.bin as S-records, the header naming the output.
std::string image_srec(const std::string &header)
{
    return header + "S3150800000001FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF0\nS70500000000FA\n";
}
const std::string families = "FAMILY, FAMILY one of stm32f0 stm32f1 stm32f2 stm32f3 stm32f4 stm32f407 stm32f407vg "
                             "stm32f411xc stm32f411xe stm32f7 stm32g0 stm32g4 stm32h5 stm32h7 stm32l0 stm32l1 stm32l4 "
                             "stm32l5 stm32wb stm32wl (any case), or 0x and 8 hexadecimal digits\n";

std::set<std::string> listing(const std::string &dir)
{
    std::set<std::string> names;
    DIR *folder = opendir(dir.c_str());
    while (const dirent *entry = readdir(folder))
        if (entry->d_name[0] != '.' || entry->d_name[1] > '.')
            names.insert(entry->d_name);
    closedir(folder);
    return names;
}

using setup = std::function<void(const temp_dir &)>;
void no_setup(const temp_dir &) {}
setup symbolic_link(const std::string &target, const std::string &name)
{
    return [=](const temp_dir &dir) { ASSERT_EQ(symlink(target.c_str(), (dir / name).c_str()), 0); };
}
setup folder(const std::string &name)
{
    return [=](const temp_dir &dir) { ASSERT_EQ(mkdir((dir / name).c_str(), 0755), 0); };
}
setup file(const std::string &name, const bytes &content)
{
    return [=](const temp_dir &dir) { write_file(dir / name, content); };
}
// A file at `path`, in folders made as needed.
setup nested_file(const std::string &path)
{
    return [=](const temp_dir &dir) {
        for (std::size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1))
            ASSERT_EQ(mkdir((dir / path.substr(0, slash)).c_str(), 0755), 0);
        write_file(dir / path, image);
    };
}
setup text_file(const std::string &name, const std::string &text)
{
    return [=](const temp_dir &dir) { write_file(dir / name, bytes(text.begin(), text.end())); };
}
setup sparse_file(const std::string &name, std::uint64_t size)
{
    return [=](const temp_dir &dir) {
        write_file(dir / name, {});
        ASSERT_EQ(truncate((dir / name).c_str(), static_cast<off_t>(size)), 0);
    };
}

// A file that the openssl command makes: `command` run in the folder.
setup by_openssl(const std::string &command)
{
    return [=](const temp_dir &dir) {
        ASSERT_EQ(std::system(("cd '" + dir.path + "' && openssl " + command + " >/dev/null 2>&1").c_str()), 0) << command;
    };
}
const std::string test_key = FW2HEX_TEST_DATA "/mcuboot/keys/ecdsa-p256.pem";
std::string key_refused(const std::string &file, const std::string &what)
{
    return "Key file '" + file + "' " + what + "\n";
}

// A file that fw2hex writes with `args` (naming it with -o), then `patch`
// written over its bytes from `at` (from its end when negative), or, with
// no patch, the file cut to `at` bytes.
setup written(const std::string &name, const std::vector<std::string> &args, long at = 0, const std::string &patch = "")
{
    return [=](const temp_dir &dir) {
        ASSERT_EQ(run_fw2hex(dir.path, args).status, 0) << name;
        std::string content = read_file(dir / name);
        const std::size_t from = at < 0 ? content.size() - static_cast<std::size_t>(-at) : static_cast<std::size_t>(at);
        if (patch.empty() && at != 0)
            content.resize(from);
        else
            content.replace(from, patch.size(), patch);
        write_file(dir / name, bytes(content.begin(), content.end()));
    };
}
// An ELF32 little-endian header of type `type` (1 object, 2 executable,
// 4 core) without tables.
bytes elf_header(std::uint8_t type)
{
    bytes header(52, 0);
    const std::uint8_t ident[] = {0x7F, 'E', 'L', 'F', 1, 1, 1};
    std::copy(std::begin(ident), std::end(ident), header.begin());
    header[16] = type;
    header[40] = 52;
    return header;
}
// 4 KiB whose first two words are a stack pointer and a reset vector, as
// an STM32 image's vector table starts.
bytes vectors(std::uint32_t stack, std::uint32_t reset)
{
    bytes image(4096, 0);
    for (std::size_t i = 0; i < 4; ++i) {
        image[i] = static_cast<std::uint8_t>(stack >> (8 * i));
        image[4 + i] = static_cast<std::uint8_t>(reset >> (8 * i));
    }
    return image;
}
// What fw2hex writes of part.hex.
const std::string part_as_hex = ":020000040800F2\n:080010000102030405060708C4\n:04010000AABBCCDDED\n" + eof;
// `text` `count` times over.
std::string repeat_text(const std::string &text, std::size_t count)
{
    std::string out;
    for (std::size_t i = 0; i < count; ++i)
        out += text;
    return out;
}
std::string part_fault(const std::string &file, const std::string &why)
{
    return file + ": " + why + "\n";
}
// part.hex's bytes as a raw binary, from 0x08000010.
const std::string part_bin = std::string("\x01\x02\x03\x04\x05\x06\x07\x08") + std::string(0xE8, '\xFF') + "\xAA\xBB\xCC\xDD";
const std::string part_srec = "S0060000686472BB\nS107001001020304DE\nS5030001FB\nS9030000FC\n";
// A DfuSe file for another device, with flash and option bytes in targets of their own.
const std::string two_targets = dfuse_file({{0, "Internal Flash", 0x08000000, counting(64)},
                                            {1, "Option Bytes", 0x1FFFC000, {0xAA, 0xBB, 0xCC, 0xDD}}},
                                           0x1234, 0x5678);
// 2,800 records of 24 bytes from 0x08000000: one of them crosses the walk's
// first 64 KiB block.
const bytes all_24 = counting(2800 * 24);
const std::string records_of_24 = [] {
    std::string text;
    for (std::uint32_t i = 0; i < 2800; ++i)
        text += s_record(3, 0x08000000 + 24 * i, 4, bytes(all_24.begin() + 24 * i, all_24.begin() + 24 * (i + 1)));
    return text + "S70500000000FA\n";
}();

// One run of the program: its arguments, the folder it runs in, and
// everything it must leave behind.
struct cli_case {
    std::vector<std::string> args;
    setup prepare;
    int status;
    std::string out, err;
    std::set<std::string> files;                            // the folder's names afterwards
    std::vector<std::pair<std::string, std::string>> texts; // file, its whole content
    bool close_fails = false; // closing the output reports an I/O error
    bool signs = false;       // the case needs a build that signs
};

// The row that starts the group of rows named `name`.
cli_case group(const char *name)
{
    return {{"#group", name}, no_setup, 0, "", "", {}, {}};
}

// Every row of the command line's table, in groups.
std::vector<cli_case> command_line_cases()
{
    // Static: the rows' setups hold on to them.
    static const std::string long_name(200, 'f');
    // 4000 characters in folders of 200, and a path longer than any system takes.
    static const std::string deep_path = [] {
        std::string path = "d";
        while (path.size() < 4000 - 4)
            path += "/" + std::string(std::min<std::size_t>(200, 4000 - 4 - path.size() - 1), 'd');
        return path;
    }();
    static const std::string too_long_path = std::string(5000, 'x') + ".bin";
    static const std::string bin(image.begin(), image.end());
    return {
        // Options and usage.
        group("Usage"),
        {{}, no_setup, 255, usage, no_input, {"image.bin"}, {}},
        {{"-h", "image.bin"}, no_setup, 0, usage, "", {"image.bin"}, {}},
        {{"-a", "20000000", "-h"}, no_setup, 0, usage, "", {"image.bin"}, {}},
        {{"--help"}, no_setup, 0, usage, "", {"image.bin"}, {}},
        {{"-s", "--help", "image.bin"}, no_setup, 0, usage, "", {"image.bin"}, {}},
        {{"-a"}, no_setup, 255, "", "fw2hex: option requires an argument -- 'a'\n" + impossible, {"image.bin"}, {}},
        {{"-x", "image.bin"}, file("image.hex", image), 255, "", "fw2hex: invalid option -- 'x'\n" + impossible,
         {"image.bin", "image.hex"}, {{"image.hex", bin}}},
        {{"-I", "part.hex", "-o", "out.hex", "image.bin"}, no_setup, 255, "", "fw2hex: invalid option -- 'I'\n" + impossible,
         {"image.bin"}, {}},
        {{"image.bin", "-h"}, no_setup, 0, usage, "", {"image.bin"}, {}},
        {{"image.bin", "--help"}, no_setup, 0, usage, "", {"image.bin"}, {}},
        {{"-x", "-o", "out.hex", "-vh"}, no_setup, 0, usage, "", {"image.bin"}, {}},
        {{"-o", "-h", "image.bin"}, no_setup, 0, "", "", {"image.bin", "-h"}, {{"-h", image_hex}}},
        {{"--", "image.bin", "-h"}, no_setup, 255, "", after_image("-h", "image.bin"), {"image.bin"}, {}},
        {{"--output=out.hex", "--address", "8004000", "--omit-blank", "--verbose", "image.bin"}, no_setup, 0, "",
         "0x08004000-0x0800400F         16 bytes  image.bin\n", {"image.bin", "out.hex"},
         {{"out.hex", ":020000040800F2\n:0140000001BE\n" + eof}}},
        {{"--out", "-", "--format=srec", "--merge", "8000010:image.bin", "--crc=8000000:8000020", "--input", "part.srec"},
         text_file("part.srec", "S307080000300102BD\nS9030000FC\n"), 0,
         "S0030000FC\nS31508000000FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF2\nS3150800001001FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFE0\n"
         "S30908000020B9E8BFA2CC\nS307080000300102BD\nS70500000000FA\n", "", {"image.bin", "part.srec"}, {}},
        {{"--outpt=x.hex", "image.bin"}, no_setup, 255, "",
         "fw2hex: unrecognized option '--outpt=x.hex'\ndid you mean --output?\n" + impossible, {"image.bin"}, {}},
        {{"--adress", "8004000", "image.bin"}, no_setup, 255, "",
         "fw2hex: unrecognized option '--adress'\ndid you mean --address?\n" + impossible, {"image.bin"}, {}},
        {{"--outputs", "x.hex", "image.bin"}, no_setup, 255, "",
         "fw2hex: unrecognized option '--outputs'\ndid you mean --output?\n" + impossible, {"image.bin"}, {}},
        {{"--hexfile", "x.hex", "image.bin"}, no_setup, 255, "", "fw2hex: unrecognized option '--hexfile'\n" + impossible,
         {"image.bin"}, {}},
        {{"--keys", "k.pem", "image.bin"}, no_setup, 255, "",
         "fw2hex: unrecognized option '--keys'\ndid you mean --key?\n" + impossible, {"image.bin"}, {}},
        {{"--verbose=1", "image.bin"}, no_setup, 255, "",
         "fw2hex: option '--verbose' doesn't allow an argument\n" + impossible, {"image.bin"}, {}},
        {{"image.bin", "-o", "build/app.hex"}, file("image.hex", image), 255, "", after_image("-o", "image.bin"),
         {"image.bin", "image.hex"}, {{"image.hex", bin}}},
        {{"-s", "--", "-x.bin", "image.bin"}, no_setup, 255, "", after_image("image.bin", "-x.bin"), {"image.bin"}, {}},
        {{"--", "-x.bin"}, file("-x.bin", image), 0, "", "", {"image.bin", "-x.bin", "-x.hex"}, {{"-x.hex", image_hex}}},
        {{"-s", "image.bin"}, no_setup, 0, "", "", {"image.bin", "image.hex"}, {{"image.hex", image_hex_s}}},
        {{"-ss", "--", "image.bin"}, no_setup, 0, "", "", {"image.bin", "image.hex"}, {{"image.hex", image_hex_s}}},
        {{"-as", "image.bin"}, no_setup, 255, "", bad_load("s"), {"image.bin"}, {}},
        {{"-a", "zz", "image.bin"}, no_setup, 255, "", bad_load("zz"), {"image.bin"}, {}},
        {{"-a", "", "image.bin"}, file("image.hex", image), 255, "", bad_load(""), {"image.bin", "image.hex"},
         {{"image.hex", bin}}},
        {{"-a", "0x", "image.bin"}, no_setup, 255, "", bad_load("0x"), {"image.bin"}, {}},
        {{"-a", "--1", "image.bin"}, no_setup, 255, "", bad_load("--1"), {"image.bin"}, {}},
        {{"-a", "- 1", "image.bin"}, no_setup, 255, "", bad_load("- 1"), {"image.bin"}, {}},
        {{"-a", "0", "image.bin"}, no_setup, 0, "", "", {"image.bin", "image.hex"}, {{"image.hex", image_hex_at_0}}},
        {{"-a", " 0x0z", "image.bin"}, no_setup, 255, "", bad_load(" 0x0z"), {"image.bin"}, {}},
        {{"-a", "0x0800_0000", "image.bin"}, no_setup, 255, "", bad_load("0x0800_0000"), {"image.bin"}, {}},
        {{"-a", "0x08O00000", "image.bin"}, no_setup, 255, "", bad_load("0x08O00000"), {"image.bin"}, {}},
        {{"-a", "0X", "image.bin"}, no_setup, 255, "", bad_load("0X"), {"image.bin"}, {}},
        {{"-a", "134217728", "image.bin"}, no_setup, 255, "",
         replaced(bad_load("134217728"), "\n", "; -a is hexadecimal, and 134217728 in decimal is 0x8000000\n"), {"image.bin"}, {}},
        {{"-a", "99999999999", "image.bin"}, no_setup, 255, "",
         replaced(bad_load("99999999999"), "\n", "; -a is hexadecimal\n"), {"image.bin"}, {}},
        {{"image.bin", "other.bin"}, file("other.bin", image), 255, "", after_image("other.bin", "image.bin"),
         {"image.bin", "other.bin"}, {}},
        {{"-V"}, no_setup, 0, version, "", {"image.bin"}, {}},
        {{"--version"}, no_setup, 0, version, "", {"image.bin"}, {}},
        {{"-V", "image.bin"}, no_setup, 0, version, "", {"image.bin"}, {}},
        {{"--version", "-x", "image.bin"}, no_setup, 0, version, "", {"image.bin"}, {}},
        {{"-s", "--version", "image.bin"}, no_setup, 0, version, "", {"image.bin"}, {}},
        {{"-a", "--version", "image.bin"}, no_setup, 255, "", bad_load("--version"), {"image.bin"}, {}},
        {{"--", "--version"}, no_setup, 254, "", "Cannot open file '--version': No such file or directory\n", {"image.bin"}, {}},
        {{"-s", "-V", "-h"}, no_setup, 0, usage, "", {"image.bin"}, {}},
        {{"image.bin", "-V"}, no_setup, 255, "", after_image("-V", "image.bin"), {"image.bin"}, {}},
        {{"-sV"}, no_setup, 0, version, "", {"image.bin"}, {}},
        // The output where the user wants it.
        group("OutputPlace"),
        {{"-o", "out.hex", "image.bin"}, no_setup, 0, "", "", {"image.bin", "out.hex"}, {{"out.hex", image_hex}}},
        {{"-oout.txt", "-s", "image.bin"}, no_setup, 0, "", "", {"image.bin", "out.txt"}, {{"out.txt", image_hex_s}}},
        {{"-o", "sub/fw.hex", "image.bin"}, folder("sub"), 0, "", "", {"image.bin", "sub"}, {{"sub/fw.hex", image_hex}}},
        {{"-o", "missing/fw.hex", "image.bin"}, no_setup, 253, "", "Cannot create file 'missing/fw.hex': No such file or directory\n",
         {"image.bin"}, {}},
        {{"-o", "a.hex", "-o", "b.hex", "image.bin"}, no_setup, 0, "", "", {"image.bin", "b.hex"}, {{"b.hex", image_hex}}},
        {{"-o", "-x.hex", "image.bin"}, no_setup, 0, "", "", {"image.bin", "-x.hex"}, {{"-x.hex", image_hex}}},
        {{"-o", "image.hex", "image.bin"}, file("image.hex", repeat(100000, 'x')), 0, "", "", {"image.bin", "image.hex"},
         {{"image.hex", image_hex}}},
        {{"-o", "image.bin", "image.bin"}, no_setup, 253, "", "Output file 'image.bin' would overwrite the input\n",
         {"image.bin"}, {{"image.bin", std::string(image.begin(), image.end())}}},
        {{"-o", "link", "image.bin"}, symbolic_link("image.bin", "link"), 253, "",
         "Output file 'link' would overwrite the input\n", {"image.bin", "link"},
         {{"image.bin", std::string(image.begin(), image.end())}}},
        {{"-o", "-", "image.bin"}, no_setup, 0, image_hex, "", {"image.bin"}, {}},
        {{"-o", "-", "-s", "image.bin"}, no_setup, 0, image_hex_s, "", {"image.bin"}, {}},
        {{"-o", "-", "nofile.bin"}, no_setup, 254, "", "Cannot open file 'nofile.bin': No such file or directory\n", {"image.bin"}, {}},
        {{"-o"}, no_setup, 255, "", "fw2hex: option requires an argument -- 'o'\n" + impossible, {"image.bin"}, {}},
        {{"-s", "image.bin", "-O"}, no_setup, 255, "", after_image("-O", "image.bin"), {"image.bin"}, {}},
        {{"-o", "image.bin"}, no_setup, 255, usage, no_input, {"image.bin"}, {}},
        {{"-o", "-"}, no_setup, 255, "", no_input + usage, {"image.bin"}, {}},
        // An output without data is written, with a warning.
        group("EmptyOutput"),
        {{"empty.bin"}, file("empty.bin", {}), 0, "", no_data("empty.bin"), {"image.bin", "empty.bin", "empty.hex"},
         {{"empty.hex", eof}}},
        {{"-s", "erased.bin"}, file("erased.bin", repeat(70000, 0xFF)), 0, "", no_data("erased.bin"),
         {"image.bin", "erased.bin", "erased.hex"}, {{"erased.hex", eof}}},
        {{"-o", "-", "-s", "erased.bin"}, file("erased.bin", repeat(70000, 0xFF)), 0, eof, no_data("erased.bin"),
         {"image.bin", "erased.bin"}, {}},
        {{"erased.bin"}, file("erased.bin", repeat(20, 0xFF)), 0, "", "", {"image.bin", "erased.bin", "erased.hex"},
         {{"erased.hex", ":020000040800F2\n:10000000FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF00\n:04001000FFFFFFFFF0\n" + eof}}},
        {{"-s", "blank-tail.bin"}, file("blank-tail.bin", bytes{0x01} + repeat(70000, 0xFF)), 0, "", "",
         {"image.bin", "blank-tail.bin", "blank-tail.hex"}, {{"blank-tail.hex", image_hex_s}}},
        // Load addresses, the whole unsigned 32-bit range and its top.
        group("LoadAddresses"),
        {{"-a", "8004000", "image.bin"}, no_setup, 0, "", "", {"image.bin", "image.hex"},
         {{"image.hex", image_hex_at_4000}}},
        {{"-a", " 0X8004000", "image.bin"}, no_setup, 0, "", "", {"image.bin", "image.hex"},
         {{"image.hex", image_hex_at_4000}}},
        {{"-a1", "-a0x8004000", "image.bin"}, no_setup, 0, "", "", {"image.bin", "image.hex"},
         {{"image.hex", image_hex_at_4000}}},
        {{"-a", "FFFFFFF0", "image.bin"}, no_setup, 0, "", "", {"image.bin", "image.hex"},
         {{"image.hex", image_hex_at_top}}},
        {{"-a", "+8004000", "image.bin"}, no_setup, 255, "", bad_load("+8004000"), {"image.bin"}, {}},
        {{"-a", "\t8004000 ", "image.bin"}, no_setup, 0, "", "", {"image.bin", "image.hex"}, {{"image.hex", image_hex_at_4000}}},
        {{"-a", "1FFFFFFFFFFFFFFFF", "-a", "8004000", "image.bin"}, no_setup, 255, "", bad_load("1FFFFFFFFFFFFFFFF"),
         {"image.bin"}, {}},
        {{"-a", "-FFFFFFFF", "image.bin"}, no_setup, 255, "", bad_load("-FFFFFFFF"), {"image.bin"}, {}},
        {{"-a", "0", "empty.bin"}, file("empty.bin", {}), 0, "", no_data("empty.bin"),
         {"image.bin", "empty.bin", "empty.hex"}, {{"empty.hex", eof}}},
        {{"-a", "FFFFFFFF", "empty.bin"}, file("empty.bin", {}), 0, "", no_data("empty.bin"),
         {"image.bin", "empty.bin", "empty.hex"}, {{"empty.hex", eof}}},
        {{"-a", "FFFFFFFF", "image.bin"}, no_setup, 252, "", too_large, {"image.bin"}, {}},
        {{"-a", "-1", "image.bin"}, no_setup, 255, "", bad_load("-1"), {"image.bin"}, {}},
        {{"-a", "100000000", "image.bin"}, no_setup, 255, "",
         replaced(bad_load("100000000"), "\n", "; -a is hexadecimal, and 100000000 in decimal is 0x5F5E100\n"), {"image.bin"}, {}},
        // One reader for every address: white space around it, and the note on decimal.
        {{"-m", " 8000010:image.bin", "-c", "8000000:8000020 ", "-o", "-", "image.bin"}, no_setup, 0,
         ":020000040800F2\n:1000000001FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFE\n:1000100001FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFEE\n"
         ":04002000E72C79C38D\n" + eof, "", {"image.bin"}, {}},
        {{"-m", "134217744:image.bin", "image.bin"}, no_setup, 255, "",
         "Invalid argument '134217744:image.bin' for -m: expected ADDRESS:IMAGE, ADDRESS in 1 to 8 hexadecimal digits; "
         "-m is hexadecimal, and 134217744 in decimal is 0x8000010\n", {"image.bin"}, {}},
        {{"-c", "8000000:134217760", "image.bin"}, no_setup, 255, "",
         "Invalid argument '8000000:134217760' for -c: expected START:END[:ALGORITHM], START and END in 1 to 8 hexadecimal "
         "digits; -c is hexadecimal, and 134217760 in decimal is 0x8000020\n", {"image.bin"}, {}},
        {{"-a", "FFFFFFF1", "image.bin"}, no_setup, 252, "",
         "Image 'image.bin' does not fit in the 32-bit address space at 0xFFFFFFF1\n", {"image.bin"}, {}},
        {{"-a", "0", "huge.bin"}, sparse_file("huge.bin", (std::uint64_t{1} << 32) + 1), 252, "",
         "Image 'huge.bin' does not fit in the 32-bit address space at 0x0\n", {"image.bin", "huge.bin"}, {}},
        // Output paths.
        group("OutputPaths"),
        {{".hidden"}, file(".hidden", image), 0, "", "", {"image.bin", ".hidden", ".hidden.hex"}, {{".hidden.hex", image_hex}}},
        {{"-o", "", "image.bin"}, no_setup, 255, "", "Invalid argument '' for -o: the output name is empty\n", {"image.bin"}, {}},
        {{"./image.bin"}, no_setup, 0, "", "", {"image.bin", "image.hex"}, {{"image.hex", image_hex}}},
        {{"fw.v1.bin"}, file("fw.v1.bin", image), 0, "", "", {"image.bin", "fw.v1.bin", "fw.v1.hex"},
         {{"fw.v1.hex", image_hex}}},
        {{"a/b.c/fw"}, nested_file("a/b.c/fw"), 0, "", "", {"image.bin", "a"}, {{"a/b.c/fw.hex", image_hex}}},
        {{"out.v2/fw"}, [](const temp_dir &dir) { folder("out.v2")(dir); write_file(dir / "out.v2/fw", image); },
         0, "", "", {"image.bin", "out.v2"}, {{"out.v2/fw.hex", image_hex}}},
        {{long_name + "/" + long_name + ".bin"},
         [&](const temp_dir &dir) { folder(long_name)(dir); write_file(dir / long_name + "/" + long_name + ".bin", image); },
         0, "", "", {"image.bin", long_name}, {{long_name + "/" + long_name + ".hex", image_hex}}},
        {{deep_path + ".bin"}, nested_file(deep_path + ".bin"), 0, "", "", {"image.bin", "d"},
         {{deep_path + ".hex", image_hex}}},
        {{too_long_path}, no_setup, 254, "", "Cannot open file '" + too_long_path + "': File name too long\n", {"image.bin"}, {}},
        {{"image.bin"}, file("image.hex", repeat(100000, 'x')), 0, "", "", {"image.bin", "image.hex"},
         {{"image.hex", image_hex}}},
        // The input is never clobbered.
        group("InputKept"),
        {{"x.hex"}, file("x.hex", image), 253, "", "Output file 'x.hex' would overwrite the input\n",
         {"image.bin", "x.hex"}, {{"x.hex", bin}}},
        {{"image.bin"}, symbolic_link("image.bin", "image.hex"), 253, "", "Output file 'image.hex' would overwrite the input\n",
         {"image.bin", "image.hex"}, {{"image.bin", bin}}},
        {{"image.bin"}, [](const temp_dir &dir) { ASSERT_EQ(::link((dir / "image.bin").c_str(), (dir / "image.hex").c_str()), 0); },
         253, "", "Output file 'image.hex' would overwrite the input\n", {"image.bin", "image.hex"}, {{"image.bin", bin}}},
        // Inputs that cannot be read, outputs that cannot be written.
        group("ReadAndWriteFailures"),
        {{"nofile.bin"}, no_setup, 254, "", "Cannot open file 'nofile.bin': No such file or directory\n", {"image.bin"}, {}},
        {{"dir.bin"}, folder("dir.bin"), 254, "", "Cannot open file 'dir.bin': Is a directory\n", {"image.bin", "dir.bin"}, {}},
        {{"mem.bin"}, symbolic_link("/proc/self/mem", "mem.bin"), 254, "", "Cannot read file 'mem.bin': Input/output error\n",
         {"image.bin", "mem.bin"}, {}},
        {{"image.bin"}, folder("image.hex"), 253, "", "Cannot create file 'image.hex': Is a directory\n", {"image.bin", "image.hex"}, {}},
        {{"image.bin"}, symbolic_link("/dev/full", "image.hex"), 253, "", "Cannot write file 'image.hex': No space left on device\n",
         {"image.bin", "image.hex"}, {}},
        {{"image.bin"}, no_setup, 253, "", "Cannot write file 'image.hex': Input/output error\n", {"image.bin", "image.hex"},
         {{"image.hex", image_hex}}, true},
        {{"-m", "9000000:mem.bin", "image.bin"}, symbolic_link("/proc/self/mem", "mem.bin"), 254, "",
         "Cannot read file 'mem.bin': Input/output error\n", {"image.bin", "mem.bin", "image.hex"}, {}, true},
        {{"image.bin"}, symbolic_link("/dev/null", "image.hex"), 0, "", "", {"image.bin", "image.hex"}, {}},
        {{"big.bin"}, [](const temp_dir &dir) { file("big.bin", counting(200000))(dir); symbolic_link("/dev/full", "big.hex")(dir); },
         253, "", "Cannot write file 'big.hex': No space left on device\n", {"image.bin", "big.bin", "big.hex"}, {}},
        // Several images in one output, in address order, and every layout refused before the output exists.
        group("Merging"),
        {{"-m", "0x0801FFF8:c.bin", "-m", "8000010:image.bin", "image.bin"}, file("c.bin", counting(16)), 0, "", "",
         {"image.bin", "image.hex", "c.bin"}, {{"image.hex", merged_hex}}},
        {{"-s", "-m", "8000010:image.bin", "-o", "-", "image.bin"}, no_setup, 0,
         ":020000040800F2\n:0100000001FE\n:0100100001EE\n" + eof, "", {"image.bin"}, {}},
        {{"-m", "0:empty.bin", "other.bin"}, [](const temp_dir &dir) { file("empty.bin", {})(dir); file("other.bin", {})(dir); },
         0, "", no_data("other.bin"), {"image.bin", "empty.bin", "other.bin", "other.hex"}, {{"other.hex", eof}}},
        {{"-m", "8000000:empty.bin", "image.bin"}, file("empty.bin", {}), 0, "", "", {"image.bin", "empty.bin", "image.hex"},
         {{"image.hex", image_hex}}},
        {{"-m", "800000F:image.bin", "image.bin"}, no_setup, 252, "",
         "Images 'image.bin' at 0x8000000 and 'image.bin' at 0x800000F overlap from 0x800000F\n", {"image.bin"}, {}},
        {{"-m", "8000010:image.bin", "-m", "7FFFFF1:a:b.bin", "image.bin"}, file("a:b.bin", image), 252, "",
         "Images 'a:b.bin' at 0x7FFFFF1 and 'image.bin' at 0x8000000 overlap from 0x8000000\n", {"image.bin", "a:b.bin"}, {}},
        {{"-m", "8zz:image.bin", "image.bin"}, no_setup, 255, "", bad_placement("8zz:image.bin"), {"image.bin"}, {}},
        {{"-m", "123456789:image.bin", "image.bin"}, no_setup, 255, "",
         replaced(bad_placement("123456789:image.bin"), "\n", "; -m is hexadecimal, and 123456789 in decimal is 0x75BCD15\n"),
         {"image.bin"}, {}},
        {{"-m", " 10:image.bin", "image.bin"}, no_setup, 0, "", "", {"image.bin", "image.hex"}, {}},
        {{"-m", "0x:image.bin", "image.bin"}, no_setup, 255, "", bad_placement("0x:image.bin"), {"image.bin"}, {}},
        {{"-m", "10:", "image.bin"}, no_setup, 255, "", bad_placement("10:"), {"image.bin"}, {}},
        {{"-m", "0:nofile.bin", "image.bin"}, no_setup, 254, "", "Cannot open file 'nofile.bin': No such file or directory\n", {"image.bin"}, {}},
        {{"-m", "FFFFFFF1:image.bin", "image.bin"}, no_setup, 252, "",
         "Image 'image.bin' does not fit in the 32-bit address space at 0xFFFFFFF1\n", {"image.bin"}, {}},
        {{"-o", "app.bin", "-m", "9000000:app.bin", "image.bin"}, file("app.bin", image), 253, "",
         "Output file 'app.bin' would overwrite the input\n", {"image.bin", "app.bin"}, {{"app.bin", bin}}},
        {{"-m", "0:image.hex", "image.bin"}, symbolic_link("image.bin", "image.hex"), 253, "",
         "Output file 'image.hex' would overwrite the input\n", {"image.bin", "image.hex"}, {{"image.bin", bin}}},
        {{"-m", "0:zero.bin", "image.bin"}, symbolic_link("/dev/zero", "zero.bin"), 254, "",
         "Image 'zero.bin' is not a regular file: beside other images, its size must be known before it is read\n",
         {"image.bin", "zero.bin"}, {}},
        {{"-m", "0X8000010:image.bin", "-o", "-", "image.bin"}, no_setup, 0,
         ":020000040800F2\n:1000000001FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFE\n:1000100001FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFEE\n" + eof, "",
         {"image.bin"}, {}},
        {{"-m", "9000000:mem.bin", "image.bin"}, symbolic_link("/proc/self/mem", "mem.bin"), 254, "",
         "Cannot read file 'mem.bin': Input/output error\n", {"image.bin", "mem.bin", "image.hex"},
         {{"image.hex", image_hex.substr(0, image_hex.size() - eof.size())}}},
        {{"-m", "9000000:status.bin", "image.bin"}, symbolic_link("/proc/self/status", "status.bin"), 254, "",
         "Image 'status.bin' changed while it was read\n", {"image.bin", "status.bin", "image.hex"},
         {{"image.hex", image_hex.substr(0, image_hex.size() - eof.size())}}},
        // A CRC over a slot, its gaps filled; the layout with -v; every malformed or overlapping -c refused.
        group("Crc"),
        {{"-v", "-o", "-", "-c", "8000000:8000040", "-m", "8000020:image.bin", "image.bin"}, no_setup, 0, slot_hex,
         slot_layout, {"image.bin"}, {}},
        {{"-s", "-c", "0x8000000:0X8000040:stm32", "-m", "8000020:image.bin", "image.bin"}, no_setup, 0, "", "",
         {"image.bin", "image.hex"},
         {{"image.hex", ":020000040800F2\n:0100000001FE\n:0100200001DE\n:040040009B6DC7D01D\n" + eof}}},
        {{"-v", "-o", "-", "-c", "8000001:8000013:crc32", "image.bin"}, no_setup, 0,
         image_hex.substr(0, image_hex.size() - eof.size()) + ":03001000FFFFFFF0\n:04001300EDA2D53D48\n" + eof,
         "0x08000000-0x0800000F         16 bytes  image.bin\n0x08000010-0x08000012          3 bytes  0xFF fill\n"
         "0x08000013-0x08000016          4 bytes  CRC crc32 of 0x08000001-0x08000012: 0x3DD5A2ED\n", {"image.bin"}, {}},
        {{"-o", "-", "-s", "-c", "FFFFFFE8:FFFFFFFC", "-a", "FFFFFFE0", "image.bin"}, no_setup, 0,
         ":02000004FFFFFC\n:01FFE000011F\n:04FFFC00CB10B1F283\n" + eof, "", {"image.bin"}, {}},
        {{"-o", "-", "-s", "-c", "FFFFFFF8:FFFFFFFC", "-a", "0", "image.bin"}, no_setup, 252, "", empty_region("FFFFFFF8:FFFFFFFC"),
         {"image.bin"}, {}},
        {{"-o", "upd.bin", "-c", "8008000:807FFFC", "-a", "8008000", "empty.bin"}, file("empty.bin", {}), 252, "",
         empty_region("8008000:807FFFC"), {"image.bin", "empty.bin"}, {}},
        {{"-c", "8000000", "image.bin"}, no_setup, 255, "", bad_crc("8000000", crc_syntax), {"image.bin"}, {}},
        {{"-c", "10:20:", "image.bin"}, no_setup, 255, "", bad_crc("10:20:", "unknown algorithm '', expected stm32 or crc32"),
         {"image.bin"}, {}},
        {{"-c", "10:20:md5", "image.bin"}, no_setup, 255, "", bad_crc("10:20:md5", "unknown algorithm 'md5', expected stm32 or crc32"),
         {"image.bin"}, {}},
        {{"-c", "20:20:crc32", "image.bin"}, no_setup, 255, "", bad_crc("20:20:crc32", "START must be below END"),
         {"image.bin"}, {}},
        {{"-c", "8000002:8000010", "image.bin"}, no_setup, 255, "",
         bad_crc("8000002:8000010", "with stm32, START and END must be multiples of 4"), {"image.bin"}, {}},
        {{"-c", "7FFFFF0:8000000", "image.bin"}, no_setup, 252, "",
         "Image 'image.bin' at 0x8000000 overlaps the CRC of -c '7FFFFF0:8000000' at 0x8000000\n", {"image.bin"}, {}},
        {{"-c", "8000200:8000300", "-c", "8000100:8000200", "image.bin"}, no_setup, 252, "",
         "The regions of -c '8000100:8000200' and -c '8000200:8000300' (each with its CRC) overlap from 0x8000200\n",
         {"image.bin"}, {}},
        {{"-c", "FFFFFFF0:FFFFFFFD:crc32", "image.bin"}, no_setup, 252, "",
         "The CRC of -c 'FFFFFFF0:FFFFFFFD:crc32' at 0xFFFFFFFD would pass 0xFFFFFFFF\n", {"image.bin"}, {}},
        // Intel HEX parts: laid out like images, no operand needed with -o, every fault named with its line.
        group("IntelHexParts"),
        {{"-v", "-o", "-", "-i", "part.hex"}, text_file("part.hex", part_hex), 0,
         ":020000040800F2\n:080010000102030405060708C4\n:04010000AABBCCDDED\n" + eof,
         "0x08000010-0x08000017          8 bytes  part.hex (Intel HEX)\n"
         "0x08000100-0x08000103          4 bytes  part.hex (Intel HEX)\n",
         {"image.bin", "part.hex"}, {}},
        {{"-o", "-", "-i", "mixed.hex"},
         text_file("mixed.hex", "\r\n:020000021000EC\r\n:0400000510020004e1\n:03FFFD00aabbccd0\n:0400000300000000F9\n:00000001FF"), 0,
         ":020000040001F9\n:03FFFD00AABBCCD0\n" + eof, "", {"image.bin", "mixed.hex"}, {}},
        {{"-i", "part.hex"}, text_file("part.hex", part_hex), 255, "", "No output named: without an image operand, -o is needed\n",
         {"image.bin", "part.hex"}, {}},
        {{"-o", "out.hex", "-m", "8000000:image.bin"}, no_setup, 0, "", "", {"image.bin", "out.hex"}, {{"out.hex", image_hex}}},
        {{"-o", "part.hex", "-i", "part.hex"}, text_file("part.hex", part_hex), 253, "",
         "Output file 'part.hex' would overwrite the input\n", {"image.bin", "part.hex"}, {{"part.hex", part_hex}}},
        {{"-i", "part.hex", "-a", "8000014", "image.bin"}, text_file("part.hex", part_hex), 252, "",
         "Images 'part.hex' at 0x8000010 and 'image.bin' at 0x8000014 overlap from 0x8000014\n", {"image.bin", "part.hex"}, {}},
        {{"-i", "part.hex", "-c", "8000000:8000100", "image.bin"}, text_file("part.hex", part_hex), 252, "",
         "Image 'part.hex' at 0x8000100 overlaps the CRC of -c '8000000:8000100' at 0x8000100\n", {"image.bin", "part.hex"}, {}},
        {{"-i", "joined.hex", "image.bin"}, text_file("joined.hex", part_hex + part_hex), 254, "",
         hex_fault("joined.hex", ":6: a record after the End Of File record (two files joined into one?)"),
         {"image.bin", "joined.hex"}, {}},
        {{"-i", "sum.hex", "image.bin"}, text_file("sum.hex", ":020000040800F2\n\n:0400100001020304E3\n" + eof), 254, "",
         hex_fault("sum.hex", ":3: wrong checksum, 0xE2 would be right"), {"image.bin", "sum.hex"}, {}},
        {{"-i", "sum16.hex", "image.bin"}, text_file("sum16.hex", ":1000200000112233445566778899AABBCCDDEEFF57\n" + eof), 254, "",
         hex_fault("sum16.hex", ":1: wrong checksum, 0xD8 would be right"), {"image.bin", "sum16.hex"}, {}},
        {{"-i", "twice.hex", "image.bin"},
         text_file("twice.hex", ":020000040800F2\n:0400100001020304E2\n:04010000AABBCCDDED\n:020000040000FA\n:020000040800F2\n"
                                ":020012000304E5\n" + eof), 254, "",
         hex_fault("twice.hex", ":6: data records share the address 0x8000012 with line 2"), {"image.bin", "twice.hex"}, {}},
        {{"-i", "cut.hex", "image.bin"}, text_file("cut.hex", ":020000040800F2\n:0400100001020304E2\n"), 254, "",
         hex_fault("cut.hex", ": no End Of File record; it may have been cut short"), {"image.bin", "cut.hex"}, {}},
        {{"-i", "wrap.hex", "image.bin"}, text_file("wrap.hex", ":02FFFF000102FD\n" + eof), 254, "",
         hex_fault("wrap.hex", ":1: the data record passes the end of its 64 KiB segment"), {"image.bin", "wrap.hex"}, {}},
        {{"-i", "type.hex", "image.bin"}, text_file("type.hex", ":0000000AF6\n" + eof), 254, "",
         hex_fault("type.hex", ":1: unknown record type 0A"), {"image.bin", "type.hex"}, {}},
        {{"-i", "ela.hex", "image.bin"}, text_file("ela.hex", ":0100000408F3\n" + eof), 254, "",
         hex_fault("ela.hex", ":1: wrong byte count for a record of type 04"), {"image.bin", "ela.hex"}, {}},
        {{"-i", "short.hex", "image.bin"}, text_file("short.hex", ":0400100001020304\n" + eof), 254, "",
         hex_fault("short.hex", ":1: the byte count does not agree with the line's length"), {"image.bin", "short.hex"}, {}},
        {{"-i", "space.hex", "image.bin"}, text_file("space.hex", ":04001000 01020304E2\n" + eof), 254, "",
         hex_fault("space.hex", ":1:10: a character that is not a hexadecimal digit"), {"image.bin", "space.hex"}, {}},
        {{"-i", "bom.hex", "image.bin"}, text_file("bom.hex", "\xEF\xBB\xBF" + eof), 254, "",
         hex_fault("bom.hex", ":1:1: a UTF-8 byte order mark (saved by an editor?)"), {"image.bin", "bom.hex"}, {}},
        {{"-o", "out.hex", "bom.hex"}, text_file("bom.hex", "\xEF\xBB\xBF" + part_hex), 254, "",
         hex_fault("bom.hex", ":1:1: a UTF-8 byte order mark (saved by an editor?)"), {"image.bin", "bom.hex"}, {}},
        {{"-i", "trail.hex", "-o", "out.hex"},
         text_file("trail.hex", ":020000040800F2\n:1000000001FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFE \n" + eof), 254, "",
         hex_fault("trail.hex", ":2:44: a space after the checksum"), {"image.bin", "trail.hex"}, {}},
        {{"-i", "dos.hex", "-o", "out.hex"}, text_file("dos.hex", replaced(part_hex, "\n", "\r\n") + "\x1A"), 254, "",
         hex_fault("dos.hex", ":6:1: a DOS end-of-file character (0x1A) after the End Of File record"), {"image.bin", "dos.hex"}, {}},
        {{"-i", "field.hex", "-o", "out.hex"}, text_file("field.hex", ":020001040800F1\n" + eof), 254, "",
         hex_fault("field.hex", ":1: the address field of a record of type 04 must be 0000"), {"image.bin", "field.hex"}, {}},
        {{"-i", "top.hex", "-o", "out.hex"}, text_file("top.hex", ":02000004FFFFFC\n:02FFFF000102FD\n" + eof), 254, "",
         hex_fault("top.hex", ":2: the data record passes 0xFFFFFFFF"), {"image.bin", "top.hex"}, {}},
        {{"-i", "pipe.hex", "image.bin"}, symbolic_link("/dev/zero", "pipe.hex"), 254, "",
         "File 'pipe.hex' is not a regular file: it is read twice, checked before it is used\n", {"image.bin", "pipe.hex"}, {}},
        // Parts in every format with addresses, told by their content; the operand too, when it is one.
        group("Parts"),
        {{"-O", "bin", "part.hex"}, text_file("part.hex", part_hex), 0, "", "", {"image.bin", "part.hex", "part.bin"},
         {{"part.bin", part_bin}}},
        {{"-o", "-", "\n\nlate.hex"}, text_file("\n\nlate.hex", "\r\n\n" + part_hex), 0,
         ":020000040800F2\n:080010000102030405060708C4\n:04010000AABBCCDDED\n" + eof, "", {"image.bin", "\n\nlate.hex"}, {}},
        {{"-v", "-o", "-", "app.S19"}, text_file("app.S19", part_srec), 0, ":020000040000FA\n:0400100001020304E2\n" + eof,
         "0x00000010-0x00000013          4 bytes  app.S19 (S-record)\n", {"image.bin", "app.S19"}, {}},
        {{"-o", "-", "-i", "part.srec", "image.bin"}, text_file("part.srec", "S307080000100102DD\nS9030000FC\n"), 0,
         ":020000040800F2\n:1000000001FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFE\n:020010000102EB\n" + eof, "", {"image.bin", "part.srec"}, {}},
        // A text operand that starts as a record is read as one, one flaw and all.
        {{"-o", "-", "colon.bin"}, text_file("colon.bin", ":-)"), 254, "", "colon.bin:1:2: a character that is not a hexadecimal digit\n",
         {"image.bin", "colon.bin"}, {}},
        {{"-o", "-", "colon.bin"}, text_file("colon.bin", std::string(":-)\0", 4)), 0, ":020000040800F2\n:040000003A2D29006C\n" + eof, "",
         {"image.bin", "colon.bin"}, {}},
        {{"-o", "-", "s.bin"}, text_file("s.bin", "S107001001020304DF\n"), 254, "", "s.bin:1: wrong checksum, 0xDE would be right\n",
         {"image.bin", "s.bin"}, {}},
        {{"-o", "-", "nul.hex"}, text_file("nul.hex", part_hex + std::string(1, '\0')), 254, "",
         "nul.hex:6: a record after the End Of File record (two files joined into one?)\n", {"image.bin", "nul.hex"}, {}},
        {{"-O", "bin", "-o", "sp.bin", "sp.hex"}, text_file("sp.hex", replaced(part_hex, "F2\n", "F2 \n")), 254, "",
         "sp.hex:1:16: a space after the checksum\n", {"image.bin", "sp.hex"}, {}},
        {{"-o", "-", "lines.hex"}, text_file("lines.hex", repeat_text("\r\n", 600) + part_hex), 0, part_as_hex, "",
         {"image.bin", "lines.hex"}, {}},
        {{"-o", "-", "-i", "lines.hex"}, text_file("lines.hex", repeat_text("\r\n", 600) + part_hex), 0, part_as_hex, "",
         {"image.bin", "lines.hex"}, {}},
        // -m stores raw bytes: a file that says where its bytes go is refused.
        {{"-m", "8000000:part.hex", "-o", "-"}, text_file("part.hex", ":00000001FF\n"), 255, "",
         "-m stores a raw image, and 'part.hex' is an Intel HEX file, which says where its bytes go: give it as -i part.hex\n",
         {"image.bin", "part.hex"}, {}},
        {{"-m", "8000000:app.elf", "-o", "-"}, file("app.elf", elf_header(2)), 255, "",
         "-m stores a raw image, and 'app.elf' is an ELF file, which says where its bytes go: give it as -i app.elf\n",
         {"image.bin", "app.elf"}, {}},
        {{"-m", "8000000:settings.txt", "-o", "-"}, text_file("settings.txt", "SPEED=9600\n"), 0,
         ":020000040800F2\n:0B00000053504545443D393630300A6E\n" + eof, "", {"image.bin", "settings.txt"}, {}},
        {{"part.hex"}, text_file("part.hex", part_hex), 253, "", "Output file 'part.hex' would overwrite the input\n",
         {"image.bin", "part.hex"}, {{"part.hex", part_hex}}},
        {{"-a", "8000000", "part.hex"}, text_file("part.hex", part_hex), 255, "",
         "-a places a raw image, and 'part.hex' is an Intel HEX file, which says where its bytes go: leave -a out\n", {"image.bin", "part.hex"}, {}},
        {{"-a", "8000000", "part.srec"}, text_file("part.srec", part_srec), 255, "",
         "-a places a raw image, and 'part.srec' is an S-record file, which says where its bytes go: leave -a out\n", {"image.bin", "part.srec"}, {}},
        {{"-a", "8010000", "-o", "out.hex", "-i", "part.hex"}, text_file("part.hex", part_hex), 255, "",
         "-a places the image operand, and there is none: the images of -m and the parts of -i say where they go\n",
         {"image.bin", "part.hex"}, {}},
        {{"-i", "image.bin", "-o", "out.hex"}, no_setup, 254, "", not_a_part("image.bin"), {"image.bin"}, {}},
        {{"-i", "ccm.hex", "-o", "out.hex"}, text_file("ccm.hex", ":020000041000EA\n:0100000001FE\n:00000001FF\n"), 0, "",
         "'ccm.hex' puts bytes at 0x10000000, in CCM RAM, which no flasher writes\n", {"image.bin", "ccm.hex", "out.hex"}, {}},
        {{"-i", "empty.hex", "-o", "out.hex"}, file("empty.hex", {}), 254, "",
         "File 'empty.hex' is empty: -i reads a file that says where its bytes go (ELF, DfuSe, UF2, Intel HEX, S-records)\n",
         {"image.bin", "empty.hex"}, {}},
        {{"-i", "blank.hex", "-o", "out.hex"}, text_file("blank.hex", " \t\r\n"), 254, "", not_a_part("blank.hex"),
         {"image.bin", "blank.hex"}, {}},
        {{"-o", "-", "empty.elf"}, file("empty.elf", elf_header(2)), 0, eof, no_data("empty.elf"), {"image.bin", "empty.elf"}, {}},
        {{"app.o"}, file("app.o", elf_header(1)), 254, "",
         part_fault("app.o", "an object file (ELF type ET_REL), not yet linked: give the linker's output"), {"image.bin", "app.o"}, {}},
        {{"-i", "core", "-o", "out.hex"}, file("core", elf_header(4)), 254, "",
         part_fault("core", "a core file (ELF type ET_CORE), not a program"), {"image.bin", "core"}, {}},
        {{"-i", "cut.elf", "-o", "out.hex"}, file("cut.elf", [] { bytes header = elf_header(2); header.resize(40); return header; }()), 254, "",
         part_fault("cut.elf", "the ELF header does not fit in the file; it may have been cut short"), {"image.bin", "cut.elf"}, {}},
        // S-records as strictly as Intel HEX: each fault named by its line.
        group("SRecordParts"),
        // A record across the walk's 64 KiB block: each half once, in its place.
        {{"-O", "bin", "-o", "long.bin", "long.srec"}, text_file("long.srec", records_of_24), 0, "", "",
         {"image.bin", "long.srec", "long.bin"}, {{"long.bin", std::string(all_24.begin(), all_24.end())}}},
        // The start address goes from an S7 record to Intel HEX's Start Linear Address, and back.
        {{"-o", "-", "start.srec"}, text_file("start.srec", "S3090800001001020304D4\nS7050800019958\n"), 0,
         ":020000040800F2\n:0400100001020304E2\n:040000050800019955\n" + eof, "", {"image.bin", "start.srec"}, {}},
        {{"-O", "srec", "-o", "-", "cs.hex"},
         text_file("cs.hex", ":020000040800F2\n:0400100001020304E2\n:040000030800019957\n" + eof), 0,
         "S0030000FC\nS3090800001001020304D4\nS70500008199E0\n", "", {"image.bin", "cs.hex"}, {}},
        {{"-o", "-", "-i", "start.srec", "other.hex"},
         [](const temp_dir &dir) {
             text_file("start.srec", "S3090800001001020304D4\nS7050800019958\n")(dir);
             text_file("other.hex", ":020000040800F2\n:04010000AABBCCDDED\n:0400000508004001AE\n" + eof)(dir);
         },
         0, ":020000040800F2\n:0400100001020304E2\n:04010000AABBCCDDED\n" + eof,
         "'other.hex' starts at 0x08004001 and 'start.srec' at 0x08000199: the output gives no start address\n",
         {"image.bin", "start.srec", "other.hex"}, {}},
        {{"-i", "sum.s19", "-o", "out.hex"}, text_file("sum.s19", "S0030000FC\n\nS107001001020304DF\n"), 254, "",
         hex_fault("sum.s19", ":3: wrong checksum, 0xDE would be right"), {"image.bin", "sum.s19"}, {}},
        {{"-i", "joined.srec", "-o", "out.hex"}, text_file("joined.srec", part_srec + part_srec), 254, "",
         hex_fault("joined.srec", ":5: a record after the termination record (two files joined into one?)"),
         {"image.bin", "joined.srec"}, {}},
        {{"-i", "count.srec", "-o", "out.hex"}, text_file("count.srec", "S107001001020304DE\nS5030002FA\n"), 254, "",
         hex_fault("count.srec", ":2: the S5 record counts 2 data records, and 1 come before it"), {"image.bin", "count.srec"}, {}},
        {{"-i", "cut.srec", "-o", "out.hex"}, text_file("cut.srec", "S0060000686472BB\nS107001001020304DE\n"), 254, "",
         part_fault("cut.srec", "ends with a data record: the file may have been cut short (if it was written so, write it "
                                "with a count (S5) or termination (S7 to S9) record)"), {"image.bin", "cut.srec"}, {}},
        {{"-i", "twice.srec", "-o", "out.hex"}, text_file("twice.srec", "S107001001020304DE\nS10500120909D6\nS9030000FC\n"), 254, "",
         hex_fault("twice.srec", ":2: data records share the address 0x12 with line 1"), {"image.bin", "twice.srec"}, {}},
        {{"-i", "tab.s19", "-o", "out.hex"}, text_file("tab.s19", "S107001001020304DE\t\r\n"), 254, "",
         hex_fault("tab.s19", ":1:19: a tab after the checksum"), {"image.bin", "tab.s19"}, {}},
        {{"-i", "digit.s19", "-o", "out.hex"}, text_file("digit.s19", "S1070010010G0304DE\n"), 254, "",
         hex_fault("digit.s19", ":1:12: a character that is not a hexadecimal digit"), {"image.bin", "digit.s19"}, {}},
        {{"-i", "dos.s19", "-o", "out.hex"}, text_file("dos.s19", "S107001001020304DE\nS9030000FC\x1A\n"), 254, "",
         hex_fault("dos.s19", ":2:11: a DOS end-of-file character (0x1A) after the termination record"), {"image.bin", "dos.s19"}, {}},
        {{"-i", "bom.s19", "-o", "out.hex"}, text_file("bom.s19", "\xEF\xBB\xBFS107001001020304DE\n"), 254, "",
         hex_fault("bom.s19", ":1:1: a UTF-8 byte order mark (saved by an editor?)"), {"image.bin", "bom.s19"}, {}},
        {{"-i", "s4.srec", "-o", "out.hex"}, text_file("s4.srec", "S4030000FC\n"), 254, "",
         hex_fault("s4.srec", ":1:2: unknown record type S4"), {"image.bin", "s4.srec"}, {}},
        {{"-i", "header.srec", "-o", "out.hex"}, text_file("header.srec", "S107001001020304DE\nS0060000686472BB\n"), 254, "",
         hex_fault("header.srec", ":2: an S0 header record that is not the first record"), {"image.bin", "header.srec"}, {}},
        {{"-i", "top.srec", "-o", "out.hex"}, text_file("top.srec", "S307FFFFFFFF0102F9\n"), 254, "",
         hex_fault("top.srec", ":1: the data record passes 0xFFFFFFFF"), {"image.bin", "top.srec"}, {}},
        // DfuSe and UF2 files that fw2hex wrote, damaged.
        group("DamagedParts"),
        {{"-i", "x.dfu", "-o", "out.hex"}, written("x.dfu", {"-o", "x.dfu", "image.bin"}, 300, "\x02"), 254, "",
         part_fault("x.dfu", "the suffix's CRC is 0xF0FC9724, 0x4253FE11 would be right"), {"image.bin", "x.dfu"}, {}},
        {{"-i", "x.dfu", "-o", "out.hex"}, written("x.dfu", {"-o", "x.dfu", "image.bin"}, -17), 254, "",
         part_fault("x.dfu", "the prefix gives an image size of 309 bytes, and the file holds 292 before its suffix; it may "
                             "have been cut short"), {"image.bin", "x.dfu"}, {}},
        {{"-i", "x.dfu", "-o", "out.hex"}, written("x.dfu", {"-o", "x.dfu", "image.bin"}, 5, "\x02"), 254, "",
         part_fault("x.dfu", "DfuSe version 2; only version 1 is read"), {"image.bin", "x.dfu"}, {}},
        {{"-i", "x.uf2", "-o", "out.hex"}, written("x.uf2", {"-O", "uf2:stm32f4", "-o", "x.uf2", "image.bin"}, -1), 254, "",
         part_fault("x.uf2", "its size, 511 bytes, is not a multiple of 512; it may have been cut short"), {"image.bin", "x.uf2"}, {}},
        {{"-i", "x.uf2", "-o", "out.hex"}, written("x.uf2", {"-O", "uf2:stm32f4", "-o", "x.uf2", "image.bin"}, 510, "X"), 254, "",
         part_fault("x.uf2", "block 0 does not end with the UF2 magic number"), {"image.bin", "x.uf2"}, {}},
        {{"-i", "x.uf2", "-o", "out.hex"}, written("x.uf2", {"-O", "uf2:stm32f4", "-o", "x.uf2", "image.bin"}, 9, "\x30"), 254, "",
         part_fault("x.uf2", "block 0 belongs to a file container: the file holds files, not flash contents"),
         {"image.bin", "x.uf2"}, {}},
        {{"-o", "-", "-O", "bin", "x.uf2"}, written("x.uf2", {"-O", "uf2:stm32f4", "-o", "x.uf2", "image.bin"}, 8, "\x01"), 0, "",
         "Image 'x.uf2' holds no data; the output is empty\n", {"image.bin", "x.uf2"}, {}},
        {{"-v", "-o", "-", "-O", "bin", "x.uf2"}, written("x.uf2", {"-O", "uf2:stm32f4", "-o", "x.uf2", "image.bin"}), 0,
         bin + std::string(240, '\xFF'), "0x08000000-0x080000FF        256 bytes  x.uf2 (UF2 family STM32F4, 0x57755A57)\n"
         "0x08000000-0x080000FF        256 bytes  the raw binary file, from 0x08000000, gaps as 0xFF\n", {"image.bin", "x.uf2"}, {}},
        // An image whose vector table's reset handler lies outside it where it is placed: a warning, and the file.
        group("VectorTable"),
        {{"-o", "out.hex", "app.bin"}, file("app.bin", vectors(0x20010000, 0x080081A9)), 0, "",
         "Image 'app.bin' at 0x08000000: its reset vector 0x080081A9 points outside it (0x08000000-0x08000FFF): was it "
         "linked for another address (-a)?\n", {"image.bin", "app.bin", "out.hex"}, {}},
        {{"-o", "out.hex", "-a", "8008000", "app.bin"}, file("app.bin", vectors(0x20010000, 0x080081A9)), 0, "", "",
         {"image.bin", "app.bin", "out.hex"}, {}},
        {{"-o", "out.hex", "-m", "8010000:app.bin", "image.bin"}, file("app.bin", vectors(0x20010000, 0x080081A9)), 0, "",
         "Image 'app.bin' at 0x08010000: its reset vector 0x080081A9 points outside it (0x08010000-0x08010FFF): was it "
         "linked for another address (-a)?\n", {"image.bin", "app.bin", "out.hex"}, {}},
        {{"-o", "out.hex", "app.bin"}, file("app.bin", vectors(0x20010000, 0x08200001)), 0, "",
         "Image 'app.bin' at 0x08000000: its reset vector 0x08200001 points outside it (0x08000000-0x08000FFF): was it "
         "linked for another address (-a)?\n", {"image.bin", "app.bin", "out.hex"}, {}},
        {{"-o", "out.hex", "app.bin"}, file("app.bin", vectors(0x20010000, 0x08001001)), 0, "",
         "Image 'app.bin' at 0x08000000: its reset vector 0x08001001 points outside it (0x08000000-0x08000FFF): was it "
         "linked for another address (-a)?\n", {"image.bin", "app.bin", "out.hex"}, {}},
        {{"-o", "out.hex", "app.bin"}, file("app.bin", vectors(0x20010002, 0x080081A9)), 0, "", "",
         {"image.bin", "app.bin", "out.hex"}, {}},
        {{"-o", "out.hex", "app.bin"}, file("app.bin", vectors(0x20010000, 0x080081A8)), 0, "", "",
         {"image.bin", "app.bin", "out.hex"}, {}},
        // What the layout must allow: an empty image anywhere, an image or a region right after a CRC word.
        group("LayoutEdges"),
        {{"-m", "8000008:empty.bin", "-o", "-", "image.bin"}, file("empty.bin", {}), 0, image_hex, "",
         {"image.bin", "empty.bin"}, {}},
        {{"-o", "-", "-c", "8000000:8000010", "-c", "8000014:8000028", "-m", "8000014:image.bin", "image.bin"}, no_setup, 0,
         ":020000040800F2\n:1000000001FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFE\n:04001000BA13092AEC\n"
         ":1000140001FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFEA\n:04002400FFFFFFFFDC\n:040028008E7C0E9725\n" + eof, "", {"image.bin"}, {}},
        {{"-v", "-s", "-o", "-", "-c", "8000000:8000040", "-m", "8000020:image.bin", "image.bin"}, no_setup, 0,
         ":020000040800F2\n:0100000001FE\n:0100200001DE\n:040040009B6DC7D01D\n" + eof,
         replaced(slot_layout, "0xFF fill", "0xFF fill, left out by -s"), {"image.bin"}, {}},
        {{"-v", "-c", "8000000:8000020", "-m", "9000000:mem.bin", "image.bin"}, symbolic_link("/proc/self/mem", "mem.bin"),
         254, "", "Cannot read file 'mem.bin': Input/output error\n", {"image.bin", "mem.bin", "image.hex"}, {}},
        {{"-c", "8000000:8001000", "online.bin"}, symbolic_link("/sys/devices/system/cpu/online", "online.bin"), 254, "",
         "Image 'online.bin' changed while it was read\n", {"image.bin", "online.bin", "online.hex"}, {{"online.hex", ""}}},
        {{"-m", "80000a0:image.bin", "-c", "0x80000b0:80000bc:crc32", "image.bin"}, no_setup, 252, "",
         empty_region("0x80000b0:80000bc:crc32"), {"image.bin"}, {}},
        {{"-m", "80000a0:image.bin", "-c", "0x80000af:80000bc:CRC32", "image.bin"}, no_setup, 0, "", "",
         {"image.bin", "image.hex"}, {}},
        {{"-c", "8000000:8000012", "image.bin"}, no_setup, 255, "",
         bad_crc("8000000:8000012", "with stm32, START and END must be multiples of 4"), {"image.bin"}, {}},
        {{"-c", "8000000:8000010x", "image.bin"}, no_setup, 255, "", bad_crc("8000000:8000010x", crc_syntax), {"image.bin"}, {}},
        {{"-m", "8000000:image.bin"}, no_setup, 255, "", "No output named: without an image operand, -o is needed\n",
         {"image.bin"}, {}},
        {{"-c", "0:10", "zero.bin"}, symbolic_link("/dev/zero", "zero.bin"), 254, "",
         "Image 'zero.bin' is not a regular file: with -c, its size must be known before it is read\n",
         {"image.bin", "zero.bin"}, {}},
        // Other formats: chosen by -O, else by the -o path's extension; the derived path takes the format's.
        group("Formats"),
        // A DfuSe file's targets and device kept; other bytes join alt 0.
        {{"-v", "-O", "dfu", "-o", "out.dfu", "two.dfu"}, text_file("two.dfu", two_targets), 0, "",
         "0x08000000-0x0800003F         64 bytes  two.dfu (DfuSe alt 0 'Internal Flash')\n"
         "0x1FFFC000-0x1FFFC003          4 bytes  two.dfu (DfuSe alt 1 'Option Bytes')\n",
         {"image.bin", "two.dfu", "out.dfu"}, {{"out.dfu", two_targets}}},
        {{"-o", "out.dfu", "-m", "8000040:image.bin", "two.dfu"}, text_file("two.dfu", two_targets), 0, "", "",
         {"image.bin", "two.dfu", "out.dfu"},
         {{"out.dfu", dfuse_file({{0, "Internal Flash", 0x08000000, counting(64) + image}, {1, "Option Bytes", 0x1FFFC000,
                                                                                            {0xAA, 0xBB, 0xCC, 0xDD}}},
                                 0x1234, 0x5678)}}},
        {{"-o", "out.dfu", "-m", "20000000:image.bin", "two.dfu"}, text_file("two.dfu", two_targets), 252, "",
         "The DfuSe output's target 0 ('Internal Flash') would hold 0x20000000, with another target's bytes between it and "
         "its own below: a DfuSe file keeps each target's bytes together, in address order\n", {"image.bin", "two.dfu"}, {}},
        {{"-o", "out.dfu", "-i", "two.dfu", "other.dfu"},
         [](const temp_dir &dir) {
             text_file("two.dfu", two_targets)(dir);
             text_file("other.dfu", dfuse_file({{0, "", 0x08010000, {1}}}))(dir);
         },
         255, "", "'other.dfu' is for 0483:DF11 and 'two.dfu' for 1234:5678: say which the DfuSe output is for, with -O "
         "dfu[:VID:PID]\n", {"image.bin", "two.dfu", "other.dfu"}, {}},
        {{"-O", "srec", "-o", "-", "image.bin"}, no_setup, 0, image_srec("S0030000FC\n"), "", {"image.bin"}, {}},
        {{"-o", "out.S19", "image.bin"}, no_setup, 0, "", "", {"image.bin", "out.S19"},
         {{"out.S19", image_srec("S00A00006F75742E533139B2\n")}}},
        {{"-O", "bin", "-O", "srec", "sub/image.bin"}, nested_file("sub/image.bin"), 0, "", "", {"image.bin", "sub"},
         {{"sub/image.srec", image_srec("S00D0000696D6167652E7372656314\n")}}},
        {{"-O", "hex", "-o", "out.bin", "image.bin"}, no_setup, 0, "",
         "Output file 'out.bin' is named as a raw binary file, and -O hex writes an Intel HEX file\n", {"image.bin", "out.bin"},
         {{"out.bin", image_hex}}},
        {{"-v", "-o", "fw.BIN", "-m", "8000020:image.bin", "image.bin"}, no_setup, 0, "",
         "0x08000000-0x0800000F         16 bytes  image.bin\n0x08000020-0x0800002F         16 bytes  image.bin\n"
         "0x08000000-0x0800002F         48 bytes  the raw binary file, from 0x08000000, gaps as 0xFF\n",
         {"image.bin", "fw.BIN"}, {{"fw.BIN", bin + std::string(16, '\xFF') + bin}}},
        {{"-o", "-", "-O", "bin", "-m", "9000010:image.bin", "image.bin"}, no_setup, 0,
         bin + std::string(0x1000000, '\xFF') + bin, "", {"image.bin"}, {}},
        {{"-O", "srec", "-m", "9000000:mem.bin", "image.bin"}, symbolic_link("/proc/self/mem", "mem.bin"), 254, "",
         "Cannot read file 'mem.bin': Input/output error\n", {"image.bin", "mem.bin", "image.srec"},
         {{"image.srec", "S00D0000696D6167652E7372656314\nS3150800000001FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF0\n"}}},
        {{"-O", "dfu", "image.bin"}, no_setup, 0, "", "", {"image.bin", "image.dfu"}, {}},
        {{"-O", "uf2:STM32H7", "image.bin"}, no_setup, 0, "", "", {"image.bin", "image.uf2"}, {}},
        // ... and what no format of the file can hold, refused before anything is written.
        {{"-O", "bin", "image.bin"}, no_setup, 253, "", "Output file 'image.bin' would overwrite the input\n", {"image.bin"},
         {{"image.bin", bin}}},
        {{"-s", "-O", "bin", "-o", "out.bin", "image.bin"}, file("out.bin", image), 255, "",
         "-s cannot leave bytes out of a raw binary file, which holds every byte from its lowest address to its highest\n",
         {"image.bin", "out.bin"}, {{"out.bin", bin}}},
        {{"-o", "fw.bin", "-m", "9000021:image.bin", "-c", "9000011:9000031:crc32", "image.bin"}, no_setup, 252, "",
         "The gap between 'image.bin' at 0x8000000 and the 0xFF fill of -c '9000011:9000031:crc32' at 0x9000011 is 0x1000001 "
         "bytes, too large to fill with 0xFF in a raw binary file: write them to separate files, or use a format with "
         "addresses, such as -O hex\n", {"image.bin"}, {}},
        {{"-O", "bin", "-o", "fw.bin", "app.elf"}, text_file("app.elf", elf_file({{".text", 0x08000000, 0x08000000, counting(16)},
                                                                             {".data", 0x20000000, 0x20000000, counting(8)}})),
         252, "", "'app.elf' section .data is loaded at 0x20000000, in SRAM, which no flasher writes: was it linked without "
         "AT> FLASH?\nThe gap between 'app.elf' section .text at 0x8000000 and 'app.elf' section .data at 0x20000000 is "
         "0x17FFFFF0 bytes, too large to fill with 0xFF in a raw binary file: write them to separate files, or use a "
         "format with addresses, such as -O hex\n", {"image.bin", "app.elf"}, {}},
        {{"-O", "dfu", "empty.bin"}, file("empty.bin", {}), 252, "",
         "The layout holds no data, and a DfuSe file cannot be empty\n", {"image.bin", "empty.bin"}, {}},
        {{"-s", "-O", "uf2:0x57755a57", "-o", "-", "erased.bin"}, file("erased.bin", repeat(20, 0xFF)), 252, "",
         "The layout holds no data, and a UF2 file cannot be empty\n", {"image.bin", "erased.bin"}, {}},
        {{"-O", "dfu", "zero.bin"}, symbolic_link("/dev/zero", "zero.bin"), 254, "",
         "Image 'zero.bin' is not a regular file: with -O dfu, its size must be known before it is read\n",
         {"image.bin", "zero.bin"}, {}},
        {{"-o", "fw.UF2", "image.bin"}, no_setup, 255, "", "Output file 'fw.UF2' is a UF2 file, which needs -O uf2:" + families,
         {"image.bin"}, {}},
        {{"-O", "uf2:stm32f9", "image.bin"}, no_setup, 255, "",
         "Invalid argument 'uf2:stm32f9' for -O: expected uf2:" + families, {"image.bin"}, {}},
        {{"-O", "uf2:0x1234567", "image.bin"}, no_setup, 255, "",
         "Invalid argument 'uf2:0x1234567' for -O: expected uf2:" + families, {"image.bin"}, {}},
        {{"-O", "dfu:0483:DF11x", "image.bin"}, no_setup, 255, "",
         "Invalid argument 'dfu:0483:DF11x' for -O: expected dfu[:VID:PID], VID and PID in 4 hexadecimal digits each "
         "(default 0483:DF11)\n", {"image.bin"}, {}},
        {{"-O", "uf2:stm32", "image.bin"}, no_setup, 255, "", "Invalid argument 'uf2:stm32' for -O: expected uf2:" + families,
         {"image.bin"}, {}},
        {{"-O", "uf2:0x57755A57z", "image.bin"}, no_setup, 255, "",
         "Invalid argument 'uf2:0x57755A57z' for -O: expected uf2:" + families, {"image.bin"}, {}},
        {{"-O", "bin", "-o", "full.bin", "big.bin"},
         [](const temp_dir &dir) { file("big.bin", counting(0x180000))(dir); symbolic_link("/dev/full", "full.bin")(dir); }, 253, "",
         "Cannot write file 'full.bin': No space left on device\n", {"image.bin", "big.bin", "full.bin"}, {}},
        {{"-s", "-O", "dfu", "-o", "out.dfu", "-m", "9000000:bad.bin", "image.bin"}, symbolic_link("/proc/self/mem", "bad.bin"),
         254, "", "Cannot read file 'bad.bin': Input/output error\n", {"image.bin", "bad.bin"}, {}},
        {{"-O", "dfu:483:DF11", "image.bin"}, no_setup, 255, "",
         "Invalid argument 'dfu:483:DF11' for -O: expected dfu[:VID:PID], VID and PID in 4 hexadecimal digits each "
         "(default 0483:DF11)\n", {"image.bin"}, {}},
        {{"-O", "b", "image.bin"}, no_setup, 255, "",
         "Invalid argument 'b' for -O: unknown format, expected hex, bin, dfu[:VID:PID], srec or uf2:FAMILY\n",
         {"image.bin"}, {}},
        {{"-O", "", "image.bin"}, no_setup, 255, "",
         "Invalid argument '' for -O: unknown format, expected hex, bin, dfu[:VID:PID], srec or uf2:FAMILY\n",
         {"image.bin"}, {}},
        {{"-O", "bin:x", "image.bin"}, no_setup, 255, "", "Invalid argument 'bin:x' for -O: expected bin\n", {"image.bin"}, {}},
        // Names in any case, and objcopy's names of the same formats.
        group("FormatNames"),
        {{"-O", "IHEX", "-O", "ihex", "-o", "-", "image.bin"}, no_setup, 0, image_hex, "", {"image.bin"}, {}},
        {{"-O", "HEX", "-o", "x.bin", "image.bin"}, no_setup, 0, "",
         "Output file 'x.bin' is named as a raw binary file, and -O HEX writes an Intel HEX file\n", {"image.bin", "x.bin"},
         {{"x.bin", image_hex}}},
        {{"-O", "Binary", "-o", "-", "image.bin"}, no_setup, 0, bin, "", {"image.bin"}, {}},
        {{"-o", "-", "-O", "SREC", "image.bin"}, no_setup, 0, image_srec("S0030000FC\n"), "", {"image.bin"}, {}},
        {{"-o", "out.s", "image.bin"}, no_setup, 0, "", "", {"image.bin", "out.s"}, {{"out.s", image_hex}}},
        // An MCUboot image: its layout with -v (the same flash as imgtool's), and every request it cannot make refused.
        group("Mcuboot"),
        {{"-s", "-v", "-o", "-", "--mcuboot", "8000000:8000400", "--image-version", "1.2.3", "--confirm", "-a", "8000200",
          "image.bin"}, no_setup, 0,
         ":020000040800F2\n:100000003DB8F39600000000000200001000000060\n:1000100000000000010203000000000000000000DA\n"
         ":0102000001FC\n:1002100007692800100020006B37F0E37A2C9F9CC0\n:100220007C736917AB319635C45B259373272327FD\n"
         ":08023000B37FA4066AFDE4356A\n:0103E8000113\n:1003F00077C295F360D2EF7F3552500F2CB67980DB\n" + eof,
         "0x08000000-0x080003FF       1024 bytes  MCUboot slot: header 512 bytes, version 1.2.3+0, code "
         "0x08000200-0x0800020F (16 bytes), trailer 432 bytes, padded, confirmed\n"
         "0x08000000-0x0800001F         32 bytes  MCUboot header\n"
         "0x08000000-0x080001FF        512 bytes  0xFF fill of the MCUboot header, left out by -s after its fields\n"
         "0x08000200-0x0800020F         16 bytes  image.bin\n"
         "0x08000210-0x08000237         40 bytes  MCUboot TLV area: SHA-256 "
         "6b37f0e37a2c9f9c7c736917ab319635c45b259373272327b37fa4066afde435\n"
         "0x080003E8-0x080003EF          8 bytes  MCUboot image_ok flag\n"
         "0x080003F0-0x080003FF         16 bytes  MCUboot trailer's magic\n", {"image.bin"}, {}},
        {{"--mcuboot", "8000000:8000000", "image.bin"}, no_setup, 255, "",
         "Invalid argument '8000000:8000000' for --mcuboot: START must be below END\n", {"image.bin"}, {}},
        {{"--mcuboot", "8000002:8010000", "image.bin"}, no_setup, 255, "",
         "Invalid argument '8000002:8010000' for --mcuboot: START and END must be multiples of 4\n", {"image.bin"}, {}},
        {{"--mcuboot", "FFFFF000:100000000", "image.bin"}, no_setup, 255, "",
         "Invalid argument 'FFFFF000:100000000' for --mcuboot: expected START:END, the slot's first address and the first "
         "one past it, in 1 to 8 hexadecimal digits\n", {"image.bin"}, {}},
        {{"--mcuboot", "8000000:8010000", "--mcuboot", "8020000:8030000", "image.bin"}, no_setup, 255, "",
         "--mcuboot is given twice ('8000000:8010000' and '8020000:8030000'): fw2hex makes one MCUboot image a run; make "
         "each image in its own run and join them with -i\n", {"image.bin"}, {}},
        {{"--image-version", "1.2.3", "--pad", "image.bin"}, no_setup, 255, "",
         "--image-version shapes an MCUboot image, and there is none: give the slot with --mcuboot START:END\n",
         {"image.bin"}, {}},
        {{"--mcuboot", "8000000:8010000", "--image-version", "256.0", "image.bin"}, no_setup, 255, "",
         "Invalid argument '256.0' for --image-version: MAJOR is at most 255\n", {"image.bin"}, {}},
        {{"--mcuboot", "8000000:8010000", "--image-version", "1.2.3+4294967296", "image.bin"}, no_setup, 255, "",
         "Invalid argument '1.2.3+4294967296' for --image-version: BUILD is at most 4294967295\n", {"image.bin"}, {}},
        {{"--mcuboot", "8000000:8010000", "--image-version", "1.02", "image.bin"}, no_setup, 255, "",
         "Invalid argument '1.02' for --image-version: expected MAJOR[.MINOR[.REVISION[+BUILD]]], each a decimal number "
         "without leading zeros\n", {"image.bin"}, {}},
        {{"--mcuboot", "8000000:8010000", "--header-size", "16", "image.bin"}, no_setup, 255, "",
         "Invalid argument '16' for --header-size: expected a multiple of 4 from 32 to 65532, in decimal or after 0x\n",
         {"image.bin"}, {}},
        {{"--mcuboot", "8000000:8010000", "--header-size", "200h", "image.bin"}, no_setup, 255, "",
         "Invalid argument '200h' for --header-size: expected a multiple of 4 from 32 to 65532, in decimal or after 0x\n",
         {"image.bin"}, {}},
        {{"--mcuboot", "8000000:8010000", "--align", "3", "image.bin"}, no_setup, 255, "",
         "Invalid argument '3' for --align: expected 1, 2, 4, 8, 16 or 32\n", {"image.bin"}, {}},
        {{"--mcuboot", "8000000:8010000", "--max-align", "8", "--align", "16", "image.bin"}, no_setup, 255, "",
         "--max-align 8 is below --align 16: the trailer is laid out for the largest write size\n", {"image.bin"}, {}},
        {{"--mcuboot", "8000000:8010000", "--max-sectors", "-1", "image.bin"}, no_setup, 255, "",
         "Invalid argument '-1' for --max-sectors: expected a count up to 16777215, in decimal or after 0x\n",
         {"image.bin"}, {}},
        {{"--mcuboot", "8000000:8010000", "--security-counter", "0x100000000", "image.bin"}, no_setup, 255, "",
         "Invalid argument '0x100000000' for --security-counter: expected auto, or a number up to 4294967295 in decimal "
         "or after 0x\n", {"image.bin"}, {}},
        {{"--mcuboot", "8000000:8010000", "--erased-val", "1", "image.bin"}, no_setup, 255, "",
         "Invalid argument '1' for --erased-val: expected 0 or 0xff\n", {"image.bin"}, {}},
        {{"-s", "--mcuboot", "8000000:8010000", "--erased-val", "0", "image.bin"}, no_setup, 255, "",
         "-s leaves 0xFF bytes out for erased flash to supply, and with --erased-val 0 the flash reads 0x00 there, which "
         "would change the image that was hashed\n", {"image.bin"}, {}},
        {{"--mcuboot", "8000000:8010000", "-c", "800F000:800FFFC", "-a", "8000200", "image.bin"}, no_setup, 255, "",
         "The region of -c '800F000:800FFFC' (with its CRC) overlaps the slot of --mcuboot '8000000:8010000': MCUboot "
         "checks the image's SHA-256, so give -c for regions outside the slot\n", {"image.bin"}, {}},
        {{"--mcuboot", "9000000:9010000", "image.bin"}, no_setup, 252, "",
         "The slot of --mcuboot '9000000:9010000' holds no byte of any image or part: there is no application to make an "
         "MCUboot image of\n", {"image.bin"}, {}},
        {{"--mcuboot", "8000000:8010000", "image.bin"}, no_setup, 255, "",
         "The slot of --mcuboot '8000000:8010000' holds data from its first address 0x8000000, where MCUboot's header "
         "lies: give the header's size with --header-size, when the build reserved room for it\n", {"image.bin"}, {}},
        {{"--mcuboot", "8000000:8010000", "-a", "8000022", "image.bin"}, no_setup, 252, "",
         "The first byte of data in the slot of --mcuboot '8000000:8010000' is at 0x8000022, 0x22 bytes after its start, "
         "which would be the size of MCUboot's header: it must be a multiple of 4 from 32 to 65532; link the "
         "application at the slot's start plus the header's size, or give --header-size\n", {"image.bin"}, {}},
        {{"--mcuboot", "8000000:8010000", "--header-size", "32", "image.bin"}, no_setup, 252, "",
         "MCUboot's header of 0x20 bytes at 0x8000000 would cover code: the byte at 0x8000000 is 0x01, where the build "
         "should have reserved the header's room with 0x00 or 0xFF; link the application at 0x8000020, after the "
         "header, or give a --header-size that ends before its code\n", {"image.bin"}, {}},
        {{"--mcuboot", "8000000:8010000", "--header-size", "0x40", "-m", "8000010:image.bin", "reserved.bin"},
         file("reserved.bin", repeat(16, 0)), 252, "",
         "MCUboot's header of 0x40 bytes at 0x8000000 would cover code: the byte at 0x8000010 is 0x01, where the build "
         "should have reserved the header's room with 0x00 or 0xFF; link the application at 0x8000040, after the "
         "header, or give a --header-size that ends before its code\n", {"image.bin", "reserved.bin"}, {}},
        {{"--mcuboot", "8000000:8010000", "--header-size", "0x40", "-o", "out.hex", "-i", "part.hex"},
         text_file("part.hex", part_hex), 252, "",
         "MCUboot's header of 0x40 bytes at 0x8000000 would cover code: the byte at 0x8000010 is 0x01, where the build "
         "should have reserved the header's room with 0x00 or 0xFF; link the application at 0x8000040, after the "
         "header, or give a --header-size that ends before its code\n", {"image.bin", "part.hex"}, {}},
        {{"--mcuboot", "8000008:8010000", "image.bin"}, no_setup, 252, "",
         "Image 'image.bin' at 0x8000000 starts before the slot of --mcuboot '8000008:8010000' and runs into it\n",
         {"image.bin"}, {}},
        {{"--mcuboot", "7FFF000:8000008", "image.bin"}, no_setup, 252, "",
         "Image 'image.bin' at 0x8000000 runs past the end of the slot of --mcuboot '7FFF000:8000008' at 0x8000008\n",
         {"image.bin"}, {}},
        {{"--mcuboot", "8000000:8000300", "-a", "8000200", "image.bin"}, no_setup, 252, "",
         "The MCUboot image of --mcuboot '8000000:8000300' does not fit in its slot with the trailer: header 0x200, code "
         "0x10 and TLVs 0x28 bytes make 0x238, and the trailer's 0x1B0 bytes 0x3E8, more than the slot's 0x300 bytes\n",
         {"image.bin"}, {}},
        {{"--mcuboot", "8000000:8000100", "--header-size", "0x200", "-a", "8000020", "image.bin"}, no_setup, 252, "",
         "MCUboot's header of 0x200 bytes does not fit in the slot of --mcuboot '8000000:8000100' (0x100 bytes)\n",
         {"image.bin"}, {}},
        {{"--mcuboot", "8000000:8001000", "--key", "pub.pem", "-a", "8000200", "image.bin"},
         by_openssl("pkey -in '" + test_key + "' -pubout -out pub.pem"), 255, "",
         key_refused("pub.pem", "holds a public key; --key needs the private key"), {"image.bin", "pub.pem"}, {}, false, true},
        {{"--mcuboot", "8000000:8001000", "--key", "p384.pem", "-a", "8000200", "image.bin"},
         by_openssl("genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-384 -out p384.pem"), 255, "",
         key_refused("p384.pem", "holds an ECDSA key on the curve secp384r1; MCUboot's keys are ECDSA P-256, Ed25519, "
                     "RSA-2048 and RSA-3072"), {"image.bin", "p384.pem"}, {}, false, true},
        {{"--mcuboot", "8000000:8001000", "--key", "rsa.pem", "-a", "8000200", "image.bin"},
         by_openssl("genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:1024 -out rsa.pem"), 255, "",
         key_refused("rsa.pem", "holds an RSA-1024 key; MCUboot's keys are ECDSA P-256, Ed25519, RSA-2048 and RSA-3072"),
         {"image.bin", "rsa.pem"}, {}, false, true},
        {{"--mcuboot", "8000000:8001000", "--key", "x.pem", "-a", "8000200", "image.bin"},
         by_openssl("genpkey -algorithm X25519 -out x.pem"), 255, "",
         key_refused("x.pem", "holds a X25519 key; MCUboot's keys are ECDSA P-256, Ed25519, RSA-2048 and RSA-3072"),
         {"image.bin", "x.pem"}, {}, false, true},
        {{"--mcuboot", "8000000:8001000", "--key", "ed448.pem", "-a", "8000200", "image.bin"},
         by_openssl("genpkey -algorithm ED448 -out ed448.pem"), 255, "",
         key_refused("ed448.pem", "holds a ED448 key; MCUboot's keys are ECDSA P-256, Ed25519, RSA-2048 and RSA-3072"),
         {"image.bin", "ed448.pem"}, {}, false, true},
        // A P-256 key whose DER holds the secret's length, 32, and none of its bytes.
        {{"--mcuboot", "8000000:8001000", "--key", "cut.pem", "-a", "8000200", "image.bin"},
         text_file("cut.pem", "-----BEGIN PRIVATE KEY-----\nMCECAQAwEwYHKoZIzj0CAQYIKoZIzj0DAQcEBzAFAgEBBCA=\n-----END PRIVATE KEY-----\n"), 254, "",
         key_refused("cut.pem", "is no PEM private key: it holds a private key block that is not a key"),
         {"image.bin", "cut.pem"}, {}, false, true},
        {{"--mcuboot", "8000000:8001000", "--key", "enc.pem", "-a", "8000200", "image.bin"},
         by_openssl("pkey -in '" + test_key + "' -aes256 -passout pass:secret -out enc.pem"), 255, "",
         key_refused("enc.pem", "is encrypted: fw2hex reads no password; decrypt a copy for the build with 'openssl pkey "
                     "-in enc.pem -out plain.pem' and keep it where only the build reads it"), {"image.bin", "enc.pem"}, {}, false, true},
        {{"--mcuboot", "8000000:8001000", "--key", "enc.pem", "-a", "8000200", "image.bin"},
         by_openssl("ec -in '" + test_key + "' -aes128 -passout pass:secret -out enc.pem"), 255, "",
         key_refused("enc.pem", "is encrypted: fw2hex reads no password; decrypt a copy for the build with 'openssl pkey "
                     "-in enc.pem -out plain.pem' and keep it where only the build reads it"), {"image.bin", "enc.pem"}, {}, false, true},
        {{"--mcuboot", "8000000:8001000", "--key", "image.bin", "-a", "8000200", "image.bin"}, no_setup, 254, "",
         key_refused("image.bin", "is no PEM private key: it holds no PEM block"), {"image.bin"}, {}, false, true},
        {{"--mcuboot", "8000000:8001000", "--key", "params.pem", "-a", "8000200", "image.bin"},
         by_openssl("ecparam -name prime256v1 -out params.pem"), 254, "",
         key_refused("params.pem", "is no PEM private key: it holds a PEM block 'EC PARAMETERS'"),
         {"image.bin", "params.pem"}, {}, false, true},
        {{"--mcuboot", "8000000:8001000", "--key", "nokey.pem", "-a", "8000200", "image.bin"}, no_setup, 254, "",
         "Cannot open file 'nokey.pem': No such file or directory\n", {"image.bin"}, {}},
        {{"--key", test_key, "image.bin"}, no_setup, 255, "",
         "--key shapes an MCUboot image, and there is none: give the slot with --mcuboot START:END\n", {"image.bin"}, {}},
        {{"--mcuboot", "8000000:8001000", "--public-key-format", "pem", "image.bin"}, no_setup, 255, "",
         "Invalid argument 'pem' for --public-key-format: expected hash or full\n", {"image.bin"}, {}},
        // The forms OpenSSL writes keys in: EC PARAMETERS before EC PRIVATE KEY, and RSA PRIVATE KEY.
        {{"--mcuboot", "8000000:8001000", "--key", "ec.pem", "-a", "8000200", "image.bin"},
         by_openssl("ecparam -name prime256v1 -genkey -out ec.pem"), 0, "", "", {"image.bin", "ec.pem", "image.hex"}, {}, false, true},
        {{"--mcuboot", "8000000:8001000", "--key", "rsa.pem", "-a", "8000200", "image.bin"},
         by_openssl("genrsa -traditional -out rsa.pem 2048"), 0, "", "", {"image.bin", "rsa.pem", "image.hex"}, {}, false, true},
        {{"--mcuboot", "8000000:8001000", "-a", "8000200", "zero.bin"}, symbolic_link("/dev/zero", "zero.bin"), 254, "",
         "Image 'zero.bin' is not a regular file: with --mcuboot, its size must be known before it is read\n",
         {"image.bin", "zero.bin"}, {}},
    };
}

// Runs the rows of group `name`.
void run_group(const std::string &wanted)
{
    bool in_group = false;
    std::size_t rows = 0;
    umask(022);
    // Memory handed out filled, so that a string missing its NUL shows.
    setenv("MALLOC_PERTURB_", "165", 1);
    for (const cli_case &c : command_line_cases()) {
        const bool starts_group = c.args.size() == 2 && c.args[0] == "#group";
        if (starts_group)
            in_group = c.args[1] == wanted;
        if (!in_group || starts_group)
            continue;
        ++rows;
#ifdef FW2HEX_NO_SIGNING
        if (c.signs) {
            std::printf("not run: fw2hex %s (this build does not sign)\n", c.args[3].c_str());
            continue;
        }
#endif
#ifdef FW2HEX_NO_PRELOAD
        if (c.close_fails) {
            std::printf("not run: fw2hex %s (no library can be preloaded into it here)\n", c.args[0].c_str());
            continue;
        }
#endif
        const temp_dir dir;
        write_file(dir / "image.bin", image);
        c.prepare(dir);
        std::string command;
        for (const std::string &arg : c.args)
            command += " " + arg.substr(0, 40);
        const run_result run = run_fw2hex(dir.path, c.args, {"", "", c.close_fails});
        EXPECT_EQ(run.status, c.status) << command;
        EXPECT_EQ(run.out, c.out) << command;
        EXPECT_EQ(run.err, c.err) << command;
        EXPECT_EQ(listing(dir.path), c.files) << command;
        for (const auto &[name, text] : c.texts) {
            EXPECT_EQ(read_file(dir / name), text) << command << ": " << name;
            // Under umask 022 each of these files, the test's or fw2hex's, is 0644.
            struct stat status {};
            EXPECT_EQ(stat((dir / name).c_str(), &status) == 0 ? status.st_mode & 07777 : 0, 0644u) << command << ": " << name;
        }
    }
    EXPECT_GT(rows, 0u) << "no group " << wanted;
}

} // namespace

TEST(CommandLine, Usage) { run_group("Usage"); }
TEST(CommandLine, OutputPlace) { run_group("OutputPlace"); }
TEST(CommandLine, EmptyOutput) { run_group("EmptyOutput"); }
TEST(CommandLine, LoadAddresses) { run_group("LoadAddresses"); }
TEST(CommandLine, OutputPaths) { run_group("OutputPaths"); }
TEST(CommandLine, InputKept) { run_group("InputKept"); }
TEST(CommandLine, ReadAndWriteFailures) { run_group("ReadAndWriteFailures"); }
TEST(CommandLine, Merging) { run_group("Merging"); }
TEST(CommandLine, Crc) { run_group("Crc"); }
TEST(CommandLine, IntelHexParts) { run_group("IntelHexParts"); }
TEST(CommandLine, Parts) { run_group("Parts"); }
TEST(CommandLine, SRecordParts) { run_group("SRecordParts"); }
TEST(CommandLine, DamagedParts) { run_group("DamagedParts"); }
TEST(CommandLine, VectorTable) { run_group("VectorTable"); }
TEST(CommandLine, LayoutEdges) { run_group("LayoutEdges"); }
TEST(CommandLine, Formats) { run_group("Formats"); }
TEST(CommandLine, FormatNames) { run_group("FormatNames"); }
TEST(CommandLine, Mcuboot) { run_group("Mcuboot"); }

// Standard output: the usage text names the program as it was run, and
// every text there fails like a file when it cannot be written.
TEST(CommandLine, StandardOutput)
{
    const std::string as_linked = replaced(usage, "Example: fw2hex", "Example: ./tools/flash");
    const struct {
        std::vector<std::string> args;
        run_options options;
        int status;
        std::string out, err;
    } cases[] = {
        {{"-h"}, {}, 0, usage, ""},
        {{"-h"}, {"", "./tools/flash"}, 0, as_linked, ""},
        {{}, {"", "./tools/flash"}, 255, as_linked, no_input},
        {{"-h"}, {"/dev/full", ""}, 253, "", "Cannot write standard output: No space left on device\n"},
        {{}, {"/dev/full", ""}, 253, "", no_input + "Cannot write standard output: No space left on device\n"},
        {{"-V"}, {"/dev/full", ""}, 253, "", "Cannot write standard output: No space left on device\n"},
        {{"-o", "-", "image.bin"}, {"/dev/full", ""}, 253, "", "Cannot write standard output: No space left on device\n"},
        {{"-o", "-", "image.bin"}, {"image.bin", ""}, 253, "", "Output file '-' would overwrite the input\n"},
        {{"-o", "-", "image.bin"}, {"", "", false, true}, 253, "", "Cannot write standard output: Bad file descriptor\n"},
        {{"-m", "8008000:image.bin", "-o", "-", "boot.bin"}, {"image.bin", ""}, 253, "",
         "Output file '-' would overwrite the input\n"},
    };
    for (const auto &c : cases) {
        const temp_dir dir;
        write_file(dir / "image.bin", image);
        write_file(dir / "boot.bin", image);
        ASSERT_EQ(mkdir((dir / "tools").c_str(), 0755), 0);
        ASSERT_EQ(symlink(FW2HEX_PROGRAM, (dir / "tools/flash").c_str()), 0);
        const run_result run = run_fw2hex(dir.path, c.args, c.options);
        EXPECT_EQ(run.status, c.status) << c.options.program << " " << c.options.stdout_path;
        EXPECT_EQ(run.out, c.out) << c.options.program << " " << c.options.stdout_path;
        EXPECT_EQ(run.err, c.err) << c.options.program << " " << c.options.stdout_path;
    }
}

// A FIFO is read to its end like a file; its size is not known up front,
// so an image that passes the top is refused during the conversion. A part,
// or an image whose size is needed, is kept in a temporary file.
TEST(CommandLine, FifoInput)
{
    const auto text = [](const std::string &ascii) { return bytes(ascii.begin(), ascii.end()); };
    const std::string joined_part_hex = ":020000040800F2\n:080010000102030405060708C4\n:04010000AABBCCDDED\n" + eof;
    // Text that starts like an Intel HEX record and is not one, longer than
    // the look at its start: no byte of it is lost.
    const bytes colons = bytes{':', '1', '0'} + counting(3000);
    // A run refused before it reads leaves the writer writing into a pipe
    // that no one reads: that write fails, and must not end the test.
    std::signal(SIGPIPE, SIG_IGN);
    const struct {
        std::vector<std::string> args;
        bytes content;
        int status;
        std::string err, hex; // pipe.hex afterwards
        bool from_standard_input = false; // the FIFO is standard input, not pipe.bin's
        std::string temp_folder = "";     // TMPDIR, when given
    } cases[] = {
        {{"-o", "pipe.hex", "pipe.bin"}, image, 0, "", image_hex},
        {{"-o", "pipe.hex", "-a", "FFFFFFF0", "pipe.bin"}, counting(17), 252,
         "Image 'pipe.bin' does not fit in the 32-bit address space at 0xFFFFFFF0\n",
         ":02000004FFFFFC\n:10FFF000000102030405060708090A0B0C0D0E0F89\n"},
        {{"-o", "pipe.hex", "pipe.bin"}, colons, 0, "", convert(colons, 0x08000000, 0)},
        {{"-o", "pipe.hex", "pipe.bin"}, text(part_hex), 0, "", joined_part_hex},
        {{"-o", "pipe.hex", "pipe.bin"}, text(std::string(1500, '\n') + part_hex), 0, "", joined_part_hex},
        {{"-o", "pipe.hex", "-i", "-"}, text(part_srec), 0, "", ":020000040000FA\n:0400100001020304E2\n" + eof, true},
        {{"-o", "pipe.hex", "-c", "8000001:8000013:crc32", "pipe.bin"}, image, 0, "",
         image_hex.substr(0, image_hex.size() - eof.size()) + ":03001000FFFFFFF0\n:04001300EDA2D53D48\n" + eof},
        {{"-o", "pipe.dfu", "-a", "FFFFFFF0", "pipe.bin"}, counting(200000), 252,
         "Image 'pipe.bin' does not fit in the 32-bit address space at 0xFFFFFFF0\n", ""},
        {{"-o", "pipe.hex", "pipe.bin"}, text(part_hex), 254,
         "Cannot keep the bytes of 'pipe.bin', a pipe, in a temporary file: No such file or directory\n", "", false,
         "no/such/folder"},
        {{"pipe.bin"}, image, 255,
         "No output named: 'pipe.bin' is not a regular file, so no output path is derived from it; name the output with -o\n", ""},
        {{"-o", "pipe.hex", "-a", "8004000", "-"}, image, 0, "", image_hex_at_4000, true},
        {{"-o", "pipe.hex", "-m", "8000000:-"}, image, 0, "", image_hex, true},
        {{"-s", "-"}, image, 255, "No output named: the image comes from standard input; name the output with -o\n", "", true},
    };
    for (const auto &c : cases) {
        const temp_dir dir;
        const std::string pipe = dir / "pipe.bin";
        ASSERT_EQ(mkfifo(pipe.c_str(), 0644), 0);
        std::string command;
        for (const std::string &arg : c.args)
            command += " " + arg;
        run_options options;
        options.stdin_path = c.from_standard_input ? "pipe.bin" : "";
        options.temp_folder = c.temp_folder;
        std::thread writer([&] { write_file(pipe, c.content); });
        const run_result run = run_fw2hex(dir.path, c.args, options);
        writer.join();
        EXPECT_EQ(run.status, c.status) << command;
        EXPECT_EQ(run.err, c.err) << command;
        EXPECT_EQ(read_file(dir / "pipe.hex"), c.hex) << command;
    }
}

// The shipped sample converts to the shipped expected text.
TEST(CommandLine, ShippedSample)
{
    const std::string sample = read_file(FW2HEX_EXAMPLES "/blinky.bin");
    ASSERT_EQ(sample.size(), 6144u);
    const struct {
        std::vector<std::string> args;
        const char *expected;
    } cases[] = {
        {{"blinky.bin"}, FW2HEX_EXAMPLES "/expected/blinky.hex"},
        {{"-s", "blinky.bin"}, FW2HEX_EXAMPLES "/expected/blinky-s.hex"},
    };
    for (const auto &c : cases) {
        const temp_dir dir;
        write_file(dir / "blinky.bin", bytes(sample.begin(), sample.end()));
        ASSERT_EQ(run_fw2hex(dir.path, c.args).status, 0) << c.expected;
        EXPECT_EQ(read_file(dir / "blinky.hex"), read_file(c.expected)) << c.expected;
    }
}

// The manual page documents every option that the usage text lists.
TEST(ManualPage, NamesEveryOption)
{
    const std::string page = read_file(FW2HEX_MANUAL);
    ASSERT_NE(page, "");
    const temp_dir dir;
    std::size_t options = 0;
    const std::string help = run_fw2hex(dir.path, {"-h"}).out;
    for (std::size_t tab = help.find("\t-"); tab != std::string::npos; tab = help.find("\t-", tab + 1)) {
        const std::string word = help.substr(tab + 1, help.find_first_of("\t ", tab + 1) - tab - 1);
        const std::string option = replaced(word, "-", "\\-");
        EXPECT_TRUE(page.find(".B " + option) != std::string::npos || page.find(".BI " + option + " ") != std::string::npos ||
                    page.find(".BR " + option + " ") != std::string::npos)
            << option << " is not in the manual page";
        ++options;
    }
    EXPECT_EQ(options, 11u);
}
