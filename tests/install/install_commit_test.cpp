// The moves of an install and their undo, against real files: a commit that
// stops at any point, or a file held open, must leave the old release.
#include "install/install_commit.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "install/install_package.h"
#include "install/package_stage.h"
#include "platform/file.h"
#include "tests/support/scratch_dir.h"

using testutil::Exists;
using testutil::ReadFileText;
using testutil::ScratchDir;
using testutil::WriteFileText;

namespace {

using Tree = std::map<std::wstring, std::string>;  // relative path: content, "<dir>"

void Walk(const std::wstring& root, const std::wstring& rel, Tree* out) {
  WIN32_FIND_DATAW found;
  HANDLE find = FindFirstFileW((root + rel + L"\\*").c_str(), &found);
  if (find == INVALID_HANDLE_VALUE) return;
  do {
    const std::wstring name = found.cFileName;
    if (name == L"." || name == L".." || (rel.empty() && name == L".update")) continue;
    const std::wstring child = rel + L"\\" + name;
    if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      (*out)[child] = "<dir>";
      Walk(root, child, out);
    } else {
      (*out)[child] = ReadFileText(root + child);
    }
  } while (FindNextFileW(find, &found));
  FindClose(find);
}

Tree Snapshot(const std::wstring& root) {
  Tree t;
  Walk(root, L"", &t);
  return t;
}

// An application directory with an old release, a staged new one with its
// journal (Lay), and the commit's atomic steps in their order (Steps), for
// cutting it anywhere.
class CommitFixture : public ::testing::Test {
 protected:
  void SetUp() override { Lay(); }
  virtual void Lay() = 0;
  virtual std::vector<std::function<bool()>> Steps() = 0;

  // The commit cut after each of its steps in turn (a fresh layout each
  // time) and undone, twice (an undo that was itself cut changes nothing
  // when it runs again): the old release each time. |check| (may be null)
  // looks at more after each cut.
  void UndoFromEveryCut(const std::function<void()>& check = nullptr) {
    const size_t count = Steps().size();
    for (size_t cut = 0; cut <= count; ++cut) {
      if (cut > 0) Lay();
      std::vector<std::function<bool()>> steps = Steps();
      for (size_t i = 0; i < cut; ++i) ASSERT_TRUE(steps[i]()) << "step " << i;
      for (int undo = 0; undo < 2; ++undo) {
        ASSERT_TRUE(UndoInstall(app(), *folder_, journal_)) << "cut after " << cut;
        EXPECT_EQ(Snapshot(app()), old_) << "cut after " << cut;
      }
      if (check) check();
    }
  }

  // |rel| held open without delete sharing, as a running program holds its
  // files: the commit stops there and undoes what it made before.
  void HeldFileStopsTheCommit(const wchar_t* rel) {
    HANDLE held = CreateFileW(At(rel).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    InstallFault fault;
    bool undone = false;
    EXPECT_FALSE(CommitInstall(app(), *folder_, journal_, &fault, &undone));
    CloseHandle(held);
    EXPECT_TRUE(undone);
    EXPECT_EQ(fault.path, rel);
    EXPECT_EQ(Snapshot(app()), old_);
  }

  // An empty application directory with its update folder and no journal.
  void Fresh() {
    folder_.reset();  // it holds the update folder of the last scratch directory
    dir_ = std::make_unique<ScratchDir>();
    folder_ = std::make_unique<UpdateFolder>(dir_->path());
    journal_ = InstallJournal();
  }

  const std::wstring& app() const { return dir_->path(); }
  std::wstring At(const wchar_t* rel) const { return *dir_ / rel; }

  std::unique_ptr<ScratchDir> dir_;
  std::unique_ptr<UpdateFolder> folder_;
  InstallJournal journal_;
  Tree old_;
};

class InstallCommitTest : public CommitFixture {
 protected:
  // A fresh application directory with the old release, and the staged new
  // one with its journal.
  void Lay() override {
    Fresh();
    const ScratchDir& app_ = *dir_;
    CreateDirectoryW((app_ / L"lib").c_str(), nullptr);
    WriteFileText(app_ / L"a.txt", "old a");
    WriteFileText(app_ / L"lib\\b.dll", "old b");
    WriteFileText(app_ / L"lib\\kept.dll", "old kept");
    old_ = Snapshot(app());
    ASSERT_TRUE(folder_->Prepare());
    ASSERT_TRUE(folder_->MakeWorkFolder(&journal_.staging));
    ASSERT_TRUE(folder_->MakeWorkFolder(&journal_.backup));
    const std::wstring staging = folder_->Join(journal_.staging);
    CreateDirectoryW((staging + L"\\lib").c_str(), nullptr);
    CreateDirectoryW((staging + L"\\plugins").c_str(), nullptr);
    WriteFileText(staging + L"\\a.txt", "new a");
    WriteFileText(staging + L"\\lib\\b.dll", "new b");
    WriteFileText(staging + L"\\plugins\\p.dll", "new p");
    journal_.new_directories = {L"plugins"};
    journal_.moves = {{L"a.txt", true}, {L"lib\\b.dll", true}, {L"plugins\\p.dll", false}};
  }

  std::vector<std::function<bool()>> Steps() override {
    const ScratchDir& app_ = *dir_;
    const std::wstring staging = folder_->Join(journal_.staging);
    const std::wstring backup = folder_->Join(journal_.backup);
    const std::wstring plugins = app_ / L"plugins";
    auto move = [](std::wstring from, std::wstring to) {
      return [from, to] { return MoveFileExW(from.c_str(), to.c_str(), 0) != FALSE; };
    };
    return {
        [plugins] { return CreateDirectoryW(plugins.c_str(), nullptr) != FALSE; },
        move(app_ / L"a.txt", backup + L"\\a.txt"),
        move(staging + L"\\a.txt", app_ / L"a.txt"),
        [backup] { return CreateDirectoryW((backup + L"\\lib").c_str(), nullptr) != FALSE; },
        move(app_ / L"lib\\b.dll", backup + L"\\lib\\b.dll"),
        move(staging + L"\\lib\\b.dll", app_ / L"lib\\b.dll"),
        move(staging + L"\\plugins\\p.dll", app_ / L"plugins\\p.dll"),
    };
  }

};

TEST_F(InstallCommitTest, UndoFromEveryPointOfTheMovesGivesTheOldReleaseBack) {
  UndoFromEveryCut([this] {
    EXPECT_EQ(ReadFileText(folder_->Join(journal_.staging) + L"\\lib\\b.dll"), "new b");
  });
}

TEST_F(InstallCommitTest, CommitMovesEveryFileAndKeepsTheReplacedOnes) {
  InstallFault fault;
  bool undone = false;
  ASSERT_TRUE(CommitInstall(app(), *folder_, journal_, &fault, &undone));
  Tree expected = old_;
  expected[L"\\a.txt"] = "new a";
  expected[L"\\lib\\b.dll"] = "new b";
  expected[L"\\plugins"] = "<dir>";
  expected[L"\\plugins\\p.dll"] = "new p";
  EXPECT_EQ(Snapshot(app()), expected);
  EXPECT_EQ(ReadFileText(folder_->Join(journal_.backup) + L"\\lib\\b.dll"), "old b");
}

TEST_F(InstallCommitTest, AFileHeldWithoutDeleteSharingUndoesTheMovesBeforeIt) {
  HeldFileStopsTheCommit(L"lib\\b.dll");
}

// The plan does not look below a directory it found missing: should one
// appear there before the commit (with a file of someone else's in it), the
// making of the directory fails and nothing is moved into it or over it.
TEST_F(InstallCommitTest, ADirectoryMadeMeanwhileWhereTheJournalMakesOneStopsTheCommit) {
  ASSERT_TRUE(CreateDirectoryW(At(L"plugins").c_str(), nullptr));
  WriteFileText(At(L"plugins\\p.dll"), "planted p");
  const Tree before = Snapshot(app());
  InstallFault fault;
  bool undone = false;
  EXPECT_FALSE(CommitInstall(app(), *folder_, journal_, &fault, &undone));
  EXPECT_TRUE(undone);
  EXPECT_EQ(fault.path, L"plugins");
  EXPECT_EQ(Snapshot(app()), before);
}

// Staged files still open from the staging are moved through those handles,
// and every handle is closed when the commit returns, done or undone.
TEST_F(InstallCommitTest, HeldStagedFilesAreMovedThroughTheirHandlesAndClosed) {
  for (bool blocked : {false, true}) {
    Lay();
    const std::wstring staging = folder_->Join(journal_.staging);
    HeldStagedFiles held;
    for (const InstallJournal::Move& move : journal_.moves) {
      const std::wstring path = staging + L"\\" + move.path;
      const std::string content = ReadFileText(path);
      platform::File file = platform::File::CreateMovable(path, platform::kAttributeNormal);
      ASSERT_TRUE(file.IsOpen() && file.Write(content.data(), content.size()));
      held[FoldCase(move.path)] = std::move(file);
    }
    HANDLE blocker = blocked ? CreateFileW(At(L"lib\\b.dll").c_str(), GENERIC_READ,
                                           FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr)
                             : INVALID_HANDLE_VALUE;
    InstallFault fault;
    bool undone = false;
    EXPECT_EQ(CommitInstall(app(), *folder_, journal_, &fault, &undone, &held), !blocked);
    if (blocker != INVALID_HANDLE_VALUE) CloseHandle(blocker);
    EXPECT_TRUE(held.empty());
    if (blocked) {
      EXPECT_TRUE(undone);
      EXPECT_EQ(Snapshot(app()), old_);
    } else {
      EXPECT_EQ(ReadFileText(At(L"plugins\\p.dll")), "new p");
    }
    // Nothing of ours keeps a staged or moved file open.
    for (const std::wstring& path : {staging + L"\\a.txt", At(L"a.txt")}) {
      HANDLE alone = CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
      if (alone != INVALID_HANDLE_VALUE) CloseHandle(alone);
      EXPECT_TRUE(alone != INVALID_HANDLE_VALUE || GetLastError() != ERROR_SHARING_VIOLATION);
    }
  }
}

// The first move into a folder is made before the others of the journal;
// the failure told is still the one a loop in the journal's order meets.
TEST_F(InstallCommitTest, TheFailureToldIsTheFirstInTheJournalsOrder) {
  WriteFileText(folder_->Join(journal_.staging) + L"\\lib\\kept.dll", "new kept");
  journal_.moves = {{L"lib\\kept.dll", true}, {L"lib\\b.dll", true}, {L"a.txt", true}};
  std::vector<HANDLE> held;
  for (const wchar_t* rel : {L"lib\\b.dll", L"a.txt"}) {
    held.push_back(CreateFileW(At(rel).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                               OPEN_EXISTING, 0, nullptr));
    ASSERT_NE(held.back(), INVALID_HANDLE_VALUE);
  }
  InstallFault fault;
  bool undone = false;
  EXPECT_FALSE(CommitInstall(app(), *folder_, journal_, &fault, &undone));
  for (HANDLE h : held) CloseHandle(h);
  EXPECT_TRUE(undone);
  EXPECT_EQ(fault.path, L"lib\\b.dll");
  EXPECT_EQ(Snapshot(app()), old_);
}

// A new file in place that another process holds open without delete
// sharing cannot go back: the undo waits and tries again, and while the file
// stays held it leaves the journal, the staging and the backup for the next
// start, which finishes the undo once the file is free.
TEST_F(InstallCommitTest, AnUndoBlockedByAHeldFileWaitsAndKeepsWhatTheNextStartNeeds) {
  for (bool freed_while_waiting : {false, true}) {
    Lay();
    ASSERT_TRUE(folder_->WriteJournal(journal_));
    for (const std::function<bool()>& step : Steps()) ASSERT_TRUE(step());
    HANDLE held = CreateFileW(At(L"lib\\b.dll").c_str(), GENERIC_READ, FILE_SHARE_READ,
                              nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    std::vector<unsigned> waits;
    auto wait = [&](unsigned ms) {
      waits.push_back(ms);
      if (freed_while_waiting && waits.size() == 3) CloseHandle(std::exchange(held, nullptr));
    };
    std::wstring stuck;
    const bool restored = UndoAndClear(app(), *folder_, journal_, &stuck, wait);
    if (freed_while_waiting) {
      EXPECT_TRUE(restored);
      EXPECT_EQ(waits.size(), 3u);
      EXPECT_EQ(Snapshot(app()), old_);
      EXPECT_FALSE(folder_->HasJournal());
      EXPECT_FALSE(Exists(folder_->Join(journal_.backup)));
      continue;
    }
    CloseHandle(held);
    EXPECT_FALSE(restored);
    EXPECT_EQ(stuck, L"lib\\b.dll");
    // Bounded: every wait of the table, once.
    EXPECT_EQ(waits, std::vector<unsigned>(std::begin(kUndoWaitsMs), std::end(kUndoWaitsMs)));
    EXPECT_TRUE(folder_->HasJournal());
    EXPECT_EQ(ReadFileText(folder_->Join(journal_.backup) + L"\\lib\\b.dll"), "old b");
    EXPECT_EQ(ReadFileText(At(L"lib\\b.dll")), "new b");
    // The next start, with the file free.
    ASSERT_TRUE(UndoAndClear(app(), *folder_, journal_, &stuck, wait));
    EXPECT_EQ(Snapshot(app()), old_);
    EXPECT_FALSE(folder_->HasJournal());
  }
}

// A release that removes files, turns a file into a directory ("swap") and
// a directory into a file ("swapdir"): the removals go first, so that the
// new names are free, and a cut anywhere is undone.
class RemovalCommitTest : public CommitFixture {
 protected:
  void Lay() override {
    Fresh();
    for (const wchar_t* dir : {L"gone", L"gone\\sub", L"swapdir"})
      CreateDirectoryW(At(dir).c_str(), nullptr);
    WriteFileText(At(L"a.txt"), "old a");
    WriteFileText(At(L"old.txt"), "old old");
    WriteFileText(At(L"gone\\g.dll"), "old g");
    WriteFileText(At(L"gone\\sub\\h.dll"), "old h");
    WriteFileText(At(L"swap"), "old swap");
    WriteFileText(At(L"swapdir\\s.txt"), "old s");
    old_ = Snapshot(app());
    ASSERT_TRUE(folder_->Prepare());
    ASSERT_TRUE(folder_->MakeWorkFolder(&journal_.staging));
    ASSERT_TRUE(folder_->MakeWorkFolder(&journal_.backup));
    const std::wstring staging = folder_->Join(journal_.staging);
    CreateDirectoryW((staging + L"\\swap").c_str(), nullptr);
    WriteFileText(staging + L"\\a.txt", "new a");
    WriteFileText(staging + L"\\swap\\in.dll", "new in");
    WriteFileText(staging + L"\\swapdir", "new swapdir");
    journal_.removed_files = {L"old.txt", L"gone\\g.dll", L"gone\\sub\\h.dll", L"swap",
                              L"swapdir\\s.txt"};
    journal_.removed_directories = {L"gone\\sub", L"gone", L"swapdir"};
    journal_.new_directories = {L"swap"};
    journal_.moves = {{L"a.txt", true}, {L"swap\\in.dll", false}, {L"swapdir", false}};
  }

  std::vector<std::function<bool()>> Steps() override {
    const std::wstring staging = folder_->Join(journal_.staging);
    const std::wstring backup = folder_->Join(journal_.backup);
    auto move = [](std::wstring from, std::wstring to) {
      return [from, to] { return MoveFileExW(from.c_str(), to.c_str(), 0) != FALSE; };
    };
    auto make = [](std::wstring dir) {
      return [dir] { return CreateDirectoryW(dir.c_str(), nullptr) != FALSE; };
    };
    auto remove = [](std::wstring dir) {
      return [dir] { return RemoveDirectoryW(dir.c_str()) != FALSE; };
    };
    return {
        move(At(L"old.txt"), backup + L"\\old.txt"),
        make(backup + L"\\gone"),
        move(At(L"gone\\g.dll"), backup + L"\\gone\\g.dll"),
        make(backup + L"\\gone\\sub"),
        move(At(L"gone\\sub\\h.dll"), backup + L"\\gone\\sub\\h.dll"),
        move(At(L"swap"), backup + L"\\swap"),
        make(backup + L"\\swapdir"),
        move(At(L"swapdir\\s.txt"), backup + L"\\swapdir\\s.txt"),
        remove(At(L"gone\\sub")),
        remove(At(L"gone")),
        remove(At(L"swapdir")),
        make(At(L"swap")),
        move(At(L"a.txt"), backup + L"\\a.txt"),
        move(staging + L"\\a.txt", At(L"a.txt")),
        move(staging + L"\\swap\\in.dll", At(L"swap\\in.dll")),
        move(staging + L"\\swapdir", At(L"swapdir")),
    };
  }

};

TEST_F(RemovalCommitTest, UndoFromEveryPointOfTheRemovalsAndMovesGivesTheOldReleaseBack) {
  UndoFromEveryCut();
}

TEST_F(RemovalCommitTest, CommitRemovesKeepsTheRemovedInTheBackupAndUndoes) {
  InstallFault fault;
  bool undone = false;
  ASSERT_TRUE(CommitInstall(app(), *folder_, journal_, &fault, &undone));
  const Tree expected = {{L"\\a.txt", "new a"},
                         {L"\\swap", "<dir>"},
                         {L"\\swap\\in.dll", "new in"},
                         {L"\\swapdir", "new swapdir"}};
  EXPECT_EQ(Snapshot(app()), expected);
  EXPECT_EQ(ReadFileText(folder_->Join(journal_.backup) + L"\\gone\\sub\\h.dll"), "old h");
  ASSERT_TRUE(UndoInstall(app(), *folder_, journal_));
  EXPECT_EQ(Snapshot(app()), old_);
}

// A file of the user's in a removed directory keeps the directory (and the
// file); where a new file takes the directory's name, that stops the commit
// and everything is undone.
TEST_F(RemovalCommitTest, AUsersFileKeepsARemovedDirectory) {
  for (const wchar_t* dir : {L"gone", L"swapdir"}) {
    Lay();
    const std::wstring mine = std::wstring(dir) + L"\\mine.txt";
    WriteFileText(At(mine.c_str()), "mine");
    const Tree before = Snapshot(app());
    InstallFault fault;
    bool undone = false;
    const bool committed = CommitInstall(app(), *folder_, journal_, &fault, &undone);
    EXPECT_EQ(ReadFileText(At(mine.c_str())), "mine") << dir;
    if (std::wstring(dir) == L"gone") {
      EXPECT_TRUE(committed);
      EXPECT_FALSE(Exists(At(L"gone\\g.dll")));
      EXPECT_EQ(ReadFileText(At(L"swapdir")), "new swapdir");
    } else {
      EXPECT_FALSE(committed);
      EXPECT_TRUE(undone);
      EXPECT_EQ(fault.path, L"swapdir");
      EXPECT_EQ(Snapshot(app()), before);
    }
  }
}

// A removed file held open without delete sharing stops the commit before
// anything comes in, and the removals before it are undone.
TEST_F(RemovalCommitTest, ARemovedFileHeldOpenStopsTheCommit) { HeldFileStopsTheCommit(L"swap"); }

TEST_F(InstallCommitTest, TheJournalSurvivesAsWrittenAndGoesWhenDeleted) {
  ASSERT_TRUE(folder_->WriteJournal(journal_));
  ASSERT_TRUE(folder_->HasJournal());
  InstallJournal read;
  ASSERT_TRUE(folder_->ReadJournal(&read));
  EXPECT_EQ(read.staging, journal_.staging);
  ASSERT_EQ(read.moves.size(), 3u);
  EXPECT_EQ(read.moves[1].path, L"lib\\b.dll");
  // Leftovers go, the journal stays until it is deleted itself.
  folder_->RemoveLeftovers();
  EXPECT_TRUE(folder_->HasJournal());
  EXPECT_FALSE(Exists(folder_->Join(journal_.staging)));
  ASSERT_TRUE(folder_->DeleteJournal());
  EXPECT_FALSE(folder_->HasJournal());
}

}  // namespace

// An application folder deep enough that its files' paths pass 300
// characters: the commit, the undo and the clean-up reach every name from
// held folders, so no path of theirs has a length limit. (Wine does not
// enforce MAX_PATH on paths either, so it cannot show the limit itself.)
TEST(InstallCommitLongPathTest, ADeepApplicationFolderIsCommittedUndoneAndCleanedUp) {
  ScratchDir scratch;
  std::wstring app = scratch.path();
  for (int level = 0; level < 4; ++level) {
    app += L"\\" + std::wstring(70, static_cast<wchar_t>(L'a' + level));
    ASSERT_TRUE(CreateDirectoryW((L"\\\\?\\" + app).c_str(), nullptr));
  }
  auto at = [](const std::wstring& base, const wchar_t* relative) {
    return L"\\\\?\\" + base + L"\\" + relative;
  };
  ASSERT_TRUE(CreateDirectoryW(at(app, L"lib").c_str(), nullptr));
  WriteFileText(at(app, L"lib\\quorbin.dll"), "old");
  ASSERT_GT(at(app, L"lib\\quorbin.dll").size(), 300u);
  {
    UpdateFolder folder(app);
    ASSERT_TRUE(folder.Prepare());
    InstallJournal journal;
    ASSERT_TRUE(folder.MakeWorkFolder(&journal.staging));
    ASSERT_TRUE(folder.MakeWorkFolder(&journal.backup));
    const std::wstring staging = folder.Join(journal.staging);
    ASSERT_TRUE(CreateDirectoryW(at(staging, L"lib").c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryW(at(staging, L"plugins").c_str(), nullptr));
    WriteFileText(at(staging, L"lib\\quorbin.dll"), "new");
    WriteFileText(at(staging, L"plugins\\p.dll"), "new p");
    journal.new_directories = {L"plugins"};
    journal.moves = {{L"lib\\quorbin.dll", true}, {L"plugins\\p.dll", false}};
    InstallFault fault;
    bool undone = false;
    ASSERT_TRUE(CommitInstall(app, folder, journal, &fault, &undone)) << fault.reason;
    EXPECT_EQ(ReadFileText(at(app, L"lib\\quorbin.dll")), "new");
    EXPECT_EQ(ReadFileText(at(app, L"plugins\\p.dll")), "new p");
    EXPECT_EQ(ReadFileText(at(folder.Join(journal.backup), L"lib\\quorbin.dll")), "old");
    ASSERT_TRUE(UndoInstall(app, folder, journal));
    EXPECT_EQ(ReadFileText(at(app, L"lib\\quorbin.dll")), "old");
    EXPECT_FALSE(Exists(at(app, L"plugins")));
    folder.RemoveLeftovers();
    EXPECT_FALSE(Exists(at(folder.path(), journal.staging.c_str())));
    EXPECT_FALSE(Exists(at(folder.path(), journal.backup.c_str())));
  }
}
