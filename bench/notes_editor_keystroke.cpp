// One keystroke in the notes editor on a long sermon note (about 50 KB of formatted text):
// from the key event to the whole document handed on as JSON, as the panel hands it to the
// notes controller. Goal: within 5 ms.

#include "core/async/clock.h"
#include "features/auth/providers/auth_providers.h"
#include "features/notes/widgets/rich_text_editor_body.h"
#include "platform/credentials/in_memory_secure_store.h"
#include "platform/richtext/delta_document.h"
#include "platform/state/provider_container.h"
#include "platform/state/ref.h"
#include "support/bench_main.h"

#include <QApplication>
#include <QJsonArray>
#include <QKeyEvent>
#include <QTextCursor>
#include <benchmark/benchmark.h>

namespace {

// Adds paragraphs of six operations until their summed lengths reach 51,200. With a one-digit
// number a paragraph is 9 + 69 + 24 + 19 + 2 = 123 characters, so about 410 paragraphs are made.
richtext::DeltaDocument sermon()
{
    std::vector<richtext::DeltaOp> ops;
    int length = 0;
    for (int paragraph = 0; length < 50 * 1024; ++paragraph) {
        const std::size_t first = ops.size();
        ops.push_back({QStringLiteral("Point %1: ").arg(paragraph), {}, {{"bold", true}}});
        ops.push_back({QStringLiteral("and the grace of our Lord was exceeding abundant with faith "
                                      "and love "),
            {}, {}});
        ops.push_back({QStringLiteral("which is in Christ Jesus"), {}, {{"italic", true}}});
        ops.push_back({QStringLiteral(", a faithful saying"), {}, {{"color", "#fbbf24"}}});
        QJsonObject line;
        if (paragraph % 5 == 0)
            line.insert("align", "center");
        // In a delta, alignment belongs to the newline that ends the line, so paragraphs 0, 5, 10
        // and so on are centred here and not on their text runs.
        ops.push_back({QStringLiteral("\n"), {}, line});
        ops.push_back({QStringLiteral("\n"), {}, {}});
        for (std::size_t i = first; i < ops.size(); ++i)
            length += ops[i].length();
    }
    return richtext::DeltaDocument(std::move(ops));
}

void BM_NotesEditorKeystroke(benchmark::State& state)
{
    ProviderContainer container;
    container.overrideWith(secureStoreProvider, [](Ref& ref) -> std::unique_ptr<SecureStore> {
        return std::make_unique<InMemorySecureStore>(ref.read(clockProvider));
    });
    // Declared before the editor, which is given its bare address, so that it is destroyed after
    // the editor.
    richtext::DocumentController controller(sermon());
    RichTextEditorBody editor(container);
    editor.resize(900, 600);
    editor.setController(&controller);
    editor.show();
    // Handles the events that showing the window has queued, so the first timed keystroke does not
    // pay for them.
    QApplication::processEvents();
    qsizetype handed = 0;
    // The size is the array's element count, not bytes; summing it gives the conversion a result
    // that is used.
    QObject::connect(&controller, &richtext::DocumentController::documentChanged, &controller,
        [&] { handed += controller.document().toJson().size(); });
    // Near the end of the note, so nothing is cut short by an early difference.
    QTextCursor cursor = editor.textCursor();
    // The last 45 characters are the italic run (24), the coloured run (19) and two newlines, so
    // 40 from the end falls just after "which".
    cursor.setPosition(controller.document().length() - 40);
    editor.setTextCursor(cursor);

    ProcessCpuPerIteration cpu(state);
    for (auto _ : state) {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
        // Delivered before the call returns, so work done directly in the handlers is timed, while
        // anything left to the event loop is not.
        QApplication::sendEvent(&editor, &press);
    }
    benchmark::DoNotOptimize(handed);
    state.counters["note_bytes"] = double(controller.document().plainText().toUtf8().size());
}
BENCHMARK(BM_NotesEditorKeystroke)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    BenchOptions options;
    options.isolatedHomeFor = QStringLiteral("bench-notes-editor");
    // Widgets need a QApplication, which keeps the reference to the argument count; a by-value
    // parameter would leave it dangling.
    options.makeApplication = [](int& count, char** values) -> std::unique_ptr<QCoreApplication> {
        return std::make_unique<QApplication>(count, values);
    };
    return runBenchmarks(argc, argv, options);
}
