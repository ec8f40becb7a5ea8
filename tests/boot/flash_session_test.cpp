// The flash session on the simulated card: where uploads land on flash0, the handle rules, the
// virtual information files read back through the FlatBuffers verifier, the access request,
// and the preparation of flash0 before an upload (clean-up, and the recreation of a volume that
// is not mounted).
#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <string>
#include <vector>

#include <flatbuffers/flatbuffers.h>

#include "cal/qspi/volume_table.h"
#include "control_eeprom.h"
#include "flash_session.h"
#include "fs/fs_core.h"
#include "fs/volumes.h"
#include "info_files_generated.h"
#include "session_card.h"

namespace {

using pboot::FlashSession;
namespace info = pboot::info;

constexpr int kWrite = FlashSession::kModeWrite;
constexpr int kRead = 0x01;

// Every test starts with flash0 mounted, its status words zero and the main upload folders gone.
// Loose files in the root of flash0 may remain from an earlier test; the first real upload of a
// session clears them.
class FlashSessionTest : public SessionCard {
protected:
    void SetUp() override
    {
        SessionCard::SetUp();
        // Without a locator the control EEPROM offers no partitions, so JSON blocks written by
        // another test cannot show up in the about data.
        control_eeprom::eraseLocator();
        // The status is shared by all sessions and tests, and the recreation test changes it, so
        // it is zeroed before each test.
        flash0MountStatus() = {};
        ensureFlash0();
        for (const char* path : {"/flash0/META", "/flash0/dataModels", "/flash0/pkg"})
            removeTree(path);
    }

    static void ensureFlash0()
    {
        // Some tests remove the volume. If one stops at a failed assertion before the volume is
        // back, the next test mounts it again here; a mounted volume is left as it is.
        if (access_TFS("/flash0/") == 0)
            return;
        const VolumeNameRecord record{"flash0"};
        ASSERT_EQ(XFSCreateFlashVolume(&record), 0);
    }

    static std::unique_ptr<FlashSession> session()
    {
        // The session works on the shared mount status, so what an upload changes there, such as
        // clearing creationFailed, can be checked from outside. A new session starts with no
        // upload base and no handles.
        return std::make_unique<FlashSession>(flash0MountStatus());
    }

    // The whole content, read the way the protocol reads: size first, then the bytes.
    static std::vector<unsigned char> content(FlashSession& s, int handle)
    {
        const int size = s.size(handle);
        EXPECT_GE(size, 0);
        // A negative size is a status code. Clamping it to 0 keeps the cast from turning it into a
        // huge allocation, while the expectation above has already recorded the failure.
        std::vector<unsigned char> bytes(static_cast<std::size_t>(std::max(size, 0)));
        EXPECT_EQ(s.read(handle, bytes.data(), static_cast<unsigned>(bytes.size()), 0), size);
        return bytes;
    }

    // The returned pointer refers into `bytes`, so the caller must keep the vector alive while
    // using the table. A failed verification is recorded but does not stop the test.
    template <class Table>
    static const Table* verified(const std::vector<unsigned char>& bytes)
    {
        flatbuffers::Verifier verifier(bytes.data(), bytes.size());
        EXPECT_TRUE(verifier.VerifyBuffer<Table>(nullptr));
        return flatbuffers::GetRoot<Table>(bytes.data());
    }

    // The update state, 0 when the field is absent.
    static std::uint16_t updateState(FlashSession& s)
    {
        // Reading has a side effect: a state of 1 (upload running) is reported once and the next
        // read gives 0, whereas the error state 3 stays. Tests therefore count their calls to this
        // helper.
        const int handle = s.open("/update/status", kRead);
        // The temporary vector lives until the end of this statement, so the number is copied out
        // before the table's memory goes.
        const std::uint16_t state = verified<info::UpdateStatus>(content(s, handle))->state();
        EXPECT_EQ(s.close(handle), 0);
        return state;
    }

    static std::vector<unsigned char> accessRequest(const std::vector<info::IdRange>& ranges)
    {
        flatbuffers::FlatBufferBuilder builder;
        // FlatBuffers does not allow a vector to be built while a table is open, so the vector
        // comes before the request builder. The bytes are copied out at the end because the buffer
        // dies with the builder.
        const auto vector = builder.CreateVectorOfStructs(ranges);
        info::AccessRequestBuilder request(builder);
        request.add_ranges(vector);
        builder.Finish(request.Finish());
        return {builder.GetBufferPointer(), builder.GetBufferPointer() + builder.GetSize()};
    }

    static std::vector<std::uint32_t> accessIds(FlashSession& s, int handle)
    {
        std::vector<std::uint32_t> ids;
        // Reading the reply also empties the session's list of ids, so a second call without a new
        // request returns nothing. Order and duplicates are kept as the reply has them.
        const auto bytes = content(s, handle);
        const auto* reply = verified<info::AboutReply>(bytes);
        if (reply->elements() != nullptr)
            for (const info::AboutElement* element : *reply->elements())
                ids.push_back(element->order_number());
        EXPECT_EQ(reply->count(), ids.size());
        return ids;
    }

    // Each of `lines` appears in `log`, in this order.
    static bool inOrder(const std::string& log, const std::vector<std::string>& lines)
    {
        std::size_t at = 0;
        for (const std::string& line : lines) {
            at = log.find(line, at);
            if (at == std::string::npos)
                return false;
            // The next search starts behind the match, so one piece of text cannot stand for two
            // lines: {"ab", "ab"} is not found in "xaby" but is found in "abab".
            at += line.size();
        }
        return true;
    }

    // Opens, writes `bytes` at 0 and closes an upload; the open's result.
    static int upload(FlashSession& s, const std::string& path, const std::string& bytes)
    {
        const int handle = s.open(path, kWrite);
        // A refused open is handed back unchanged, so callers check for a result above 0. On
        // success the handle is already closed when it is returned and serves only as a sign of
        // success.
        if (handle <= 0)
            return handle;
        EXPECT_EQ(s.write(handle, bytes.data(), static_cast<unsigned>(bytes.size()), 0),
                  static_cast<int>(bytes.size()))
            << path;
        EXPECT_EQ(s.close(handle), 0) << path;
        return handle;
    }
};

TEST_F(FlashSessionTest, UploadsLandByPathAndTheRestIsSunk)
{
    // The prefix is matched without regard to case, but the file name keeps its own. The package
    // folder is dropped from the target. Lower-case .json goes to the data models while .JSON goes
    // to the root, so the extension is matched with its case.
    struct Case {
        const char* path;
        const char* target;  // null: a sink handle, nothing on flash
    } cases[] = {
        {"/UPDATE/FILES/App.BIN", "/flash0/App.BIN"},
        {"/update/files/pkg/config.json", "/flash0/dataModels/firmware/config.json"},
        {"/update/files/pkg/model.cbdm", "/flash0/dataModels/firmware/model.cbdm"},
        {"/update/files/pkg/config.JSON", "/flash0/config.JSON"},
        {"/update/files/pkg/meta/tolmar.mf", "/flash0/META/tolmar.mf"},
        {"/update/files/meta/tolmar.sig", nullptr},
        {"/update/files/package.json", nullptr},
        {"/other/files/x.bin", nullptr},
    };
    for (const Case& c : cases) {
        // Each in a session of its own: the first upload of a session sets its upload base.
        auto s = session();
        const std::string bytes = std::string("content of ") + c.path;
        ASSERT_GT(upload(*s, c.path, bytes), 0) << c.path;
        if (c.target != nullptr) {
            EXPECT_EQ(readFile(c.target), bytes) << c.path;
        }
    }
    // A sink handle takes the bytes and reports full success, so only the absence of the files
    // shows that nothing was stored.
    EXPECT_FALSE(readFile("/flash0/META/tolmar.sig")) << "a manifest outside a package is dropped";
    EXPECT_FALSE(readFile("/flash0/package.json"));
    EXPECT_FALSE(readFile("/flash0/x.bin"));

    auto s = session();
    EXPECT_EQ(updateState(*s), 0) << "sink handles start no upload";

    // Only virtual files open for reading.
    EXPECT_EQ(s->open("/update/files/x.bin", kRead), pboot::kStatusNotSupported);
    // Unlike the upload prefix, this name is matched with its case: /protocol/version opens in
    // other tests, VERSION does not.
    EXPECT_EQ(s->open("/protocol/VERSION", kRead), pboot::kStatusNotSupported);
    EXPECT_GT(s->open("/manifest/about.stat", kRead), 0);
}

TEST_F(FlashSessionTest, TheFirstPackageFiltersLaterManifests)
{
    auto s = session();
    ASSERT_GT(upload(*s, "/update/files/pkgA/app.bin", "app"), 0);
    // The first upload fixed pkgA as the base. The manifest from pkgB still gets a handle and a
    // full write count, so the sender sees no error, but nothing reaches flash0.
    ASSERT_GT(upload(*s, "/update/files/pkgB/meta/tolmar.mf", "foreign"), 0);
    EXPECT_FALSE(readFile("/flash0/META/tolmar.mf"));
    ASSERT_GT(upload(*s, "/update/files/pkgA/meta/tolmar.mf", "own"), 0);
    EXPECT_EQ(readFile("/flash0/META/tolmar.mf"), "own");
}

TEST_F(FlashSessionTest, WritesFollowThePositionAndHandlesAreNeverReused)
{
    auto s = session();
    const int handle = s->open("/update/files/pkg/image.bin", kWrite);
    ASSERT_GT(handle, 0);
    const std::string a(100, 'a'), b(100, 'b'), c(100, 'c');
    EXPECT_EQ(s->write(handle, a.data(), 100, 0), 100);
    EXPECT_EQ(s->write(handle, b.data(), 100, 100), 100);
    // After two writes of 100 bytes the position is 200. Offset 300 would leave a gap and is
    // refused without moving the position, so the same bytes are accepted at 200 right after.
    EXPECT_EQ(s->write(handle, c.data(), 100, 300), pboot::kStatusWrongOffset);
    EXPECT_EQ(s->write(handle, c.data(), 100, 200), 100) << "the handle stays open";
    EXPECT_EQ(s->size(handle), 0) << "a flash file has no content";
    EXPECT_EQ(s->close(handle), 0);
    EXPECT_EQ(s->close(handle), pboot::kStatusNoHandle);
    EXPECT_EQ(readFile("/flash0/image.bin"), a + b + c);

    const int next = s->open("/hmi/status", kRead);
    // The first handle is closed by now, yet its number is not given out again; a late call with
    // the old number gets kStatusNoHandle instead of reaching another file.
    EXPECT_EQ(next, handle + 1);
    char byte = 0;
    for (int unknown : {0, -1, next + 1}) {
        EXPECT_EQ(s->read(unknown, &byte, 1, 0), pboot::kStatusNoHandle) << unknown;
        EXPECT_EQ(s->write(unknown, &byte, 1, 0), pboot::kStatusNoHandle) << unknown;
        EXPECT_EQ(s->size(unknown), pboot::kStatusNoHandle) << unknown;
    }
    EXPECT_EQ(s->pathCommand("/anything"), pboot::kStatusNotSupported);
    EXPECT_EQ(updateState(*s), 3) << "the wrong offset is an error of the session";
    // Read twice on purpose: the running state 1 would have become 0 after the first read, but the
    // error must persist.
    EXPECT_EQ(updateState(*s), 3);
}

TEST_F(FlashSessionTest, ReadsOutsideTheContentCopyNothing)
{
    auto s = session();
    const int handle = s->open("/protocol/version", kRead);
    const int size = s->size(handle);
    ASSERT_GT(size, 0);
    // One byte longer than the content: the last element is a guard, and a copy of size + 1 bytes
    // would overwrite its 0xEE.
    std::vector<unsigned char> buffer(static_cast<std::size_t>(size) + 1, 0xEE);
    // A read is all or nothing. Two bytes at size - 1 give 0, not the single byte that is left,
    // and an offset equal to the size also gives 0.
    struct Case {
        unsigned count;
        int offset;
        int result;
    } cases[] = {
        {static_cast<unsigned>(size), 0, size},
        {1, size - 1, 1},
        {0, size, 0},
        {2, size - 1, 0},
        {static_cast<unsigned>(size) + 1, 0, 0},
        {UINT_MAX, 1, 0},  // offset + count wraps in 32 bits
        {1, INT_MAX, 0},
        {1, -1, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(s->read(handle, buffer.data(), c.count, c.offset), c.result)
            << c.count << " at " << c.offset;
    EXPECT_EQ(buffer[static_cast<std::size_t>(size)], 0xEE);
}

TEST_F(FlashSessionTest, ProtocolVersionAndStatusFiles)
{
    auto s = session();
    for (const char* name : {"/protocol/version", "/status/hmi.ver"}) {
        const int handle = s->open(name, kRead);
        const auto first = content(*s, handle);
        const auto* version = verified<info::ProtocolVersion>(first);
        EXPECT_EQ(version->major(), 1);
        EXPECT_EQ(version->minor(), 41);
        EXPECT_EQ(version->patch(), 0);
        ASSERT_NE(version->label(), nullptr) << "the empty label is written";
        EXPECT_EQ(version->label()->str(), "");
        // Reading through the same handle a second time must return identical bytes, since reads
        // carry their own offset and do not use up the content.
        EXPECT_EQ(content(*s, handle), first) << name;
    }

    // Opens the status file anew for each call, so the value reflects the session at that moment
    // and not the content of an earlier handle.
    auto uploading = [&] {
        const int handle = s->open("/hmi/status.bin", kRead);
        const auto bytes = content(*s, handle);
        const auto* status = verified<info::HmiStatus>(bytes);
        EXPECT_EQ(status->state(), 255);
        return status->uploading();
    };
    EXPECT_EQ(updateState(*s), 0);
    EXPECT_FALSE(uploading());
    ASSERT_GT(upload(*s, "/update/files/pkg/app.bin", "x"), 0);
    // This must come before the update state is read, because that read ends the upload and turns
    // the flag back to false.
    EXPECT_TRUE(uploading());
    EXPECT_EQ(updateState(*s), 1);
    EXPECT_EQ(updateState(*s), 0) << "reading the state ends the upload";
    EXPECT_FALSE(uploading());
}

TEST_F(FlashSessionTest, AccessRequestsAddBoundedIdsOnlyFromWellFormedData)
{
    auto s = session();
    const int handle = s->open("/manifest/access", kWrite);
    ASSERT_GT(handle, 0);
    // The offset of 7 is deliberate: access requests are taken whole and the offset has no effect.
    // The full count also comes back for malformed data, so only the next reply shows whether ids
    // were added.
    auto write = [&](const std::vector<unsigned char>& bytes) {
        EXPECT_EQ(s->write(handle, bytes.data(), static_cast<unsigned>(bytes.size()), 7),
                  static_cast<int>(bytes.size()));
    };
    write(accessRequest({{5, 7}}));
    write(accessRequest({{6, 6}, {9, 8}}));
    // The ids were added as 5, 6, 7 and then 6, and the reply lists the latest first. The
    // duplicate 6 stays, and the reversed range 9 to 8 adds nothing.
    EXPECT_EQ(accessIds(*s, handle), (std::vector<std::uint32_t>{6, 7, 6, 5}));
    EXPECT_TRUE(accessIds(*s, handle).empty()) << "the reply consumed the ids";

    // A range that ends at the largest id ends; one of four billion ids stops at the bound, and
    // the reply still fits one read.
    write(accessRequest({{0xFFFFFFFE, 0xFFFFFFFF}}));
    // A 32-bit counter compared with "not above the last id" would wrap from 0xFFFFFFFF to 0 and
    // run on, so this range checks the end of the loop.
    EXPECT_EQ(accessIds(*s, handle), (std::vector<std::uint32_t>{0xFFFFFFFF, 0xFFFFFFFE}));
    write(accessRequest({{0, 0xFFFFFFFF}, {1, 1}}));
    const auto bytes = content(*s, handle);
    // The first range alone fills the list to the bound, so the following range (1, 1) must not
    // add one more.
    EXPECT_EQ(verified<info::AboutReply>(bytes)->count(), FlashSession::kMaxAccessIds);
    EXPECT_LE(bytes.size(), 8192u);

    // Data that is no request adds nothing, and nothing outside it is read.
    const std::vector<unsigned char> good = accessRequest({{1, 3}});
    std::vector<std::vector<unsigned char>> bad = {
        {good.begin(), good.begin() + 15},     // too short to be looked at
        {good.begin(), good.end() - 4},        // cut short
        std::vector<unsigned char>(32, 0xFF),  // root offset far outside
        std::vector<unsigned char>(good.size(), 0x00),
    };
    std::vector<unsigned char> hugeVector = good;
    // The vector's length word, just before its first range (1, 3): far more ranges than bytes.
    for (std::size_t i = 0; i + 8 <= hugeVector.size(); ++i)
        if (hugeVector[i] == 1 && hugeVector[i + 4] == 3 && i >= 4) {
            // Overwrites the two low bytes of the little-endian length, so the single range
            // becomes 65535 ranges of 8 bytes each, over 500 KB claimed by a tiny buffer. The i >=
            // 4 test keeps these writes inside the vector.
            hugeVector[i - 4] = 0xFF;
            hugeVector[i - 3] = 0xFF;
            break;
        }
    bad.push_back(hugeVector);
    for (const auto& data : bad)
        write(data);
    EXPECT_TRUE(accessIds(*s, handle).empty());
    EXPECT_EQ(updateState(*s), 0) << "an ignored request is no error";
}

TEST_F(FlashSessionTest, TheFirstUploadEmptiesTheOldFirmwareAndKeepsTheRest)
{
    removeTree("/flash0/dataModels");
    for (const char* folder :
         {"/flash0/dataModels/firmware", "/flash0/appl", "/flash0/META", "/flash0/pkg"}) {
        // Each folder gets a file of its own, including pkg, which is not part of the old firmware
        // and shows that the clean-up is limited to certain folders.
        pboot::CalMkdirRecursive(folder, 0777);
        writeFile((std::string(folder) + "/old").c_str(), "old");
    }
    pboot::CalMkdirRecursive("/flash0/dataModels/custom/deep", 0777);
    writeFile("/flash0/dataModels/custom/deep/old", "old");
    // A nested directory checks that the folder is emptied of more than plain files. The mode of
    // appl is recorded next, so that the folder found after the upload can be compared with it.
    ASSERT_EQ(CalMkdir("/flash0/appl/sub", 0700), 0);
    FsStat before{};
    ASSERT_EQ(CalStat("/flash0/appl", &before), 0);
    writeFile("/flash0/loose.bin", "loose");
    writeFile("/flash0/customlogging.txt", "kept");
    // The folder is removed beforehand so that the check after the upload can tell emptying an
    // existing folder from creating one that was not there.
    removeTree("/flash0/dataModels/release");

    auto s = session();
    ASSERT_GT(upload(*s, "/update/files/pkg/app.bin", "new"), 0);
    for (const char* gone :
         {"/flash0/dataModels/firmware/old", "/flash0/appl/old", "/flash0/appl/sub",
          "/flash0/META/old", "/flash0/dataModels/custom/deep", "/flash0/loose.bin"})
        EXPECT_NE(CalAccess(gone), 0) << gone;
    for (const char* folder : {"/flash0/dataModels/firmware", "/flash0/appl", "/flash0/META",
                               "/flash0/dataModels/custom"})
        EXPECT_EQ(CalAccess(folder), 0) << folder << " exists again, empty";
    FsStat after{};
    ASSERT_EQ(CalStat("/flash0/appl", &after), 0);
    EXPECT_EQ(after.mode, before.mode);
    EXPECT_NE(CalAccess("/flash0/dataModels/release"), 0) << "a missing folder is not created";
    EXPECT_EQ(readFile("/flash0/pkg/old"), "old") << "other folders stay";
    EXPECT_EQ(readFile("/flash0/customlogging.txt"), "kept");
    EXPECT_EQ(readFile("/flash0/app.bin"), "new");

    // Later uploads of the same upload leave the files of this one alone.
    ASSERT_GT(upload(*s, "/update/files/pkg/second.bin", "2"), 0);
    EXPECT_EQ(readFile("/flash0/app.bin"), "new");
}

TEST_F(FlashSessionTest, MkdirRecursiveCreatesFromTheTopDown)
{
    removeTree("/flash0/a");
    pboot::CalMkdirRecursive("/flash0/a/b/c", 0777);
    for (const char* path : {"/flash0/a", "/flash0/a/b", "/flash0/a/b/c"})
        EXPECT_EQ(CalAccess(path), 0) << path;
    pboot::CalMkdirRecursive("/flash0/a/b/c", 0777);  // existing: nothing to do
    writeFile("/flash0/a/file", "x");
    try {
        pboot::CalMkdirRecursive("/flash0/a/file/d", 0777);
        ADD_FAILURE() << "a file in the path cannot become a directory";
    } catch (const std::runtime_error& e) {
        // rfind with position 0 tests for a prefix only. Whatever follows the path in the message
        // is left open.
        EXPECT_EQ(std::string(e.what()).rfind("CalMkdirRecursive(): CalMkdir failed while trying "
                                              "to create /flash0/a/file",
                                              0),
                  0u)
            << e.what();
    }
    removeTree("/flash0/a");
}

TEST_F(FlashSessionTest, AFlash0ThatIsNotMountedIsRecreatedAtTheFirstUpload)
{
    struct Case {
        const char* what;
        // With 0 the status claims no failure although the volume is gone, so the session cannot
        // go by this word alone to decide on a recreation.
        std::uint32_t creationFailed;
    } cases[] = {
        {"creation failed at start-up", 1},
        {"mount failed, both status words 0", 0},
    };
    for (const Case& c : cases) {
        // A marker in the old volume: it must be gone afterwards.
        writeFile("/flash0/loose.bin", "loose");
        ASSERT_EQ(XFSRemoveVolume("flash0"), 0);
        ASSERT_NE(access_TFS("/flash0/"), 0);
        flash0MountStatus().creationFailed = c.creationFailed;
        // Only console text behind this mark belongs to the current case. When the console cannot
        // be read the mark is 0 and the log check below is skipped, while the checks on the files
        // still run.
        const std::size_t mark = session_card::consoleText().value_or("").size();
        auto s = session();
        ASSERT_GT(upload(*s, "/update/files/pkg/app.bin", "new"), 0) << c.what;
        // The format rebuilds the volume; when it cannot, the volume is erased and created anew.
        const std::vector<std::string> formatted = {
            "PBOOT - flash0 volume is corrupted. Starting to recreate the volume.",
            "PBOOT - Trying to format flash0!", "PBOOT - Format succesful."};
        const std::vector<std::string> erased = {
            "PBOOT - flash0 volume is corrupted. Starting to recreate the volume.",
            "PBOOT - Trying to format flash0!", "PBOOT - Could not format format flash0!",
            "PBOOT - Starting to erase flash0!", "PBOOT - Finished erasing flash0!"};
        if (const auto console = session_card::consoleText()) {
            const std::string log = console->substr(mark);
            // Either sequence is accepted, since both ways end with an empty, mounted volume and a
            // cleared creationFailed.
            EXPECT_TRUE(inOrder(log, formatted) || inOrder(log, erased)) << c.what << ":\n" << log;
        }
        EXPECT_EQ(flash0MountStatus().creationFailed, 0u);
        EXPECT_EQ(readFile("/flash0/app.bin"), "new") << c.what;
        EXPECT_FALSE(readFile("/flash0/loose.bin")) << c.what;
    }
    // The loop leaves flash0 mounted, so this last session is the counterpart: its first upload
    // must not report a corrupted volume.
    const std::size_t mark = session_card::consoleText().value_or("").size();
    auto s = session();
    ASSERT_GT(upload(*s, "/update/files/pkg/app.bin", "new"), 0);
    if (const auto console = session_card::consoleText()) {
        EXPECT_EQ(console->find("corrupted", mark), std::string::npos)
            << "a mounted volume is only cleaned";
    }
}

TEST_F(FlashSessionTest, ClosedUploadsAreOnFlashAfterAPowerCut)
{
    auto s = session();
    ASSERT_GT(upload(*s, "/update/files/pkg/app.bin", std::string(5000, 'p')), 0);
    // A file closed without a write has no data to force it to flash, so its close must commit the
    // bare directory entry. Afterwards readFile must give an empty string, not the empty optional
    // of a file that does not open.
    const int empty = s->open("/update/files/pkg/empty.bin", kWrite);
    ASSERT_EQ(s->close(empty), 0);
    // The volume's removal drops everything not committed, as a power cut would.
    ASSERT_EQ(XFSRemoveVolume("flash0"), 0);
    const VolumeNameRecord record{"flash0"};
    // Mounts what is on the flash without formatting it, so the reads below see only what the
    // closes had committed.
    ASSERT_EQ(XFSCreateFlashVolume(&record), 0);
    EXPECT_EQ(readFile("/flash0/app.bin"), std::string(5000, 'p'));
    EXPECT_EQ(readFile("/flash0/empty.bin"), "");
}

}  // namespace
