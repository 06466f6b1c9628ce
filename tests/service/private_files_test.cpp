// The helper the program and the service keep their data files owner-only with.

#include "platform/files/private_files.h"
#include "support/file_modes.h"

#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>

TEST(PrivateFiles, MissingFoldersAreMadeOwnerOnlyAndOnlyOwnOnesAreNarrowed)
{
    // Set up before anything is created, since the umask shapes the mode of every new file and
    // folder.
    ScopedUmask usual;
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const QString shared = root.filePath("shared");
    ASSERT_TRUE(QDir().mkdir(shared));
    ASSERT_TRUE(setFileMode(shared, 0755));

    EXPECT_TRUE(makePrivateFolder(shared + "/a/b"));
    EXPECT_EQ(fileMode(shared + "/a"), 0700);
    EXPECT_EQ(fileMode(shared + "/a/b"), 0700);
    EXPECT_EQ(fileMode(shared), 0755) << "an existing parent is left as it is";

    // By default an existing folder counts as success and keeps its 0755; it is narrowed to 0700
    // only when the second argument asks for it.
    EXPECT_TRUE(makePrivateFolder(shared));
    EXPECT_EQ(fileMode(shared), 0755);
    EXPECT_TRUE(makePrivateFolder(shared, true));
    EXPECT_EQ(fileMode(shared), 0700);

    // A plain file stands where a parent folder is needed, so nothing can be made below it and the
    // call reports false.
    QFile file(root.filePath("file"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    EXPECT_FALSE(makePrivateFolder(root.filePath("file/below")));
}

TEST(PrivateFiles, FilesAreCreatedOrNarrowedWithTheirContent)
{
    ScopedUmask usual;
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const QString fresh = root.filePath("fresh.db");
    EXPECT_TRUE(makePrivateFile(fresh));
    EXPECT_EQ(fileMode(fresh), 0600);

    const QString older = root.filePath("older.db");
    QFile file(older);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("kept");
    file.close();
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
        QFile companion(older + suffix);
        // Append creates the missing companions but does not cut off older.db itself, the empty
        // suffix, whose content is checked at the end.
        ASSERT_TRUE(companion.open(QIODevice::Append));
        companion.close();
        ASSERT_TRUE(setFileMode(older + suffix, 0644));
    }
    // The two calls together have to cover all four names, each set to 0644 above.
    EXPECT_TRUE(makePrivateFile(older));
    narrowSqliteCompanions(older);
    for (const char* suffix : {"", "-wal", "-shm", "-journal"})
        EXPECT_EQ(fileMode(older + suffix), 0600) << suffix;
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QByteArray("kept"));

    // The parent folder is not made on the way, so the call fails.
    EXPECT_FALSE(makePrivateFile(root.filePath("missing/x.db")));
}
