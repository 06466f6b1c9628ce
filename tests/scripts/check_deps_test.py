"""scripts/check-deps on small trees: each planted include, link, definition or copy must fail,
whatever its spelling, and the tree without it must pass."""

import pathlib
import shutil
import subprocess
import sys
import tempfile
import textwrap
import unittest

SCRIPT = pathlib.Path(__file__).resolve().parents[2] / "scripts" / "check-deps"

# A house of a few files on three floors, laid out and built as the real one is.
BASE = {
    "platform/CMakeLists.txt": "add_library(orlinde_platform SHARED x)\n"
    "target_include_directories(orlinde_platform PUBLIC ${CMAKE_SOURCE_DIR})\n",
    "platform/state/notifier.h": "#pragma once\n",
    "scripture/CMakeLists.txt": "add_library(orlinde_scripture STATIC x)\n"
    "target_include_directories(orlinde_scripture PUBLIC ${CMAKE_SOURCE_DIR})\n"
    "target_link_libraries(orlinde_scripture PUBLIC orlinde_platform Qt6::Core)\n",
    "scripture/passage_parser.h": '#pragma once\n#include "platform/state/notifier.h"\n',
    "service/CMakeLists.txt": "add_library(orlinde_service_lib STATIC x)\n"
    "target_include_directories(orlinde_service_lib PUBLIC ${CMAKE_SOURCE_DIR})\n"
    "target_link_libraries(orlinde_service_lib PUBLIC orlinde_platform)\n"
    "target_link_libraries(orlinde_service_lib PUBLIC orlinde_scripture)\n",
    "service/api/routes.cpp": '#include "scripture/passage_parser.h"\n',
    "runner/CMakeLists.txt": "add_library(runner_lib STATIC x)\n"
    "target_include_directories(runner_lib PUBLIC ${CMAKE_SOURCE_DIR})\n"
    "target_link_libraries(runner_lib PUBLIC orlinde_platform Qt6::Widgets)\n",
    "runner/app_loader.cpp": '#include "app/app_main.h"\n#include "platform/state/notifier.h"\n',
    "app/CMakeLists.txt": "add_library(app_logic STATIC x)\n"
    "target_include_directories(app_logic PUBLIC ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_SOURCE_DIR})\n"
    "target_link_libraries(app_logic PUBLIC orlinde_scripture orlinde_platform Qt6::Core)\n",
    "app/app_main.h": "#pragma once\n",
    "app/app_main.cpp": '#include "app_main.h"\n#include "features/presenter/widgets/panel.h"\n',
    "app/core/config/router.h": "#pragma once\nint routeCount();\n",
    "app/core/config/router.cpp": '#include "core/config/router.h"\nint routeCount()\n{\n    return 1;\n}\n',
    "app/features/stage/models/stage_state.h": "#pragma once\nstruct StageState {};\n",
    "app/features/verses/models/verses_state.h": "#pragma once\nstruct VersesState {\n"
    "    std::optional<int> selectedVerse;\n};\n",
    "app/features/verses/providers/verses_controller.cpp":
    '#include "core/config/router.h"\n#include "features/stage/models/stage_state.h"\n'
    '#include "../models/verses_state.h"\n',
    "app/features/presenter/widgets/panel.h": '#pragma once\n#include "features/verses/models/verses_state.h"\n',
    "tests/presenter/panel_test.cpp": '#include "app/features/presenter/widgets/panel.h"\n'
    '#include "service/api/routes.cpp"\n',
}


class CheckDepsTest(unittest.TestCase):
    def setUp(self):
        self.root = pathlib.Path(tempfile.mkdtemp(prefix="check-deps-"))
        self.addCleanup(shutil.rmtree, self.root)
        for path, text in BASE.items():
            self.write(path, text)

    def write(self, path, text):
        file = self.root / path
        file.parent.mkdir(parents=True, exist_ok=True)
        file.write_text(text)

    def run_check(self, *args):
        done = subprocess.run([sys.executable, str(SCRIPT), "--root", str(self.root), *args],
                              capture_output=True, text=True)
        return done.returncode, done.stdout

    def problems(self, *args):
        """The check's complaints, leaving out the real tree's seams a fixture does not have."""
        code, out = self.run_check(*args)
        lines = [line.strip() for line in out.splitlines()
                 if line.startswith("  ") and "SEAMS names" not in line]
        return code, lines

    def test_the_base_tree_passes(self):
        _, lines = self.problems()
        self.assertEqual(lines, [])

    def test_an_include_up_a_floor_fails_however_it_is_spelled(self):
        spellings = [
            "features/presenter/widgets/panel.h",
            "app/features/presenter/widgets/panel.h",
            "../../presenter/widgets/panel.h",
        ]
        for spelled in spellings:
            with self.subTest(spelled=spelled):
                self.write("app/features/verses/providers/planted.cpp", f'#include "{spelled}"\n')
                code, lines = self.problems()
                self.assertNotEqual(code, 0)
                self.assertTrue(any(line.startswith("app/features/verses/providers/planted.cpp:1: up a floor")
                                    for line in lines), lines)

    def test_core_includes_no_feature_in_any_spelling(self):
        for spelled in ["features/verses/models/verses_state.h", "../../features/verses/models/verses_state.h",
                        "app/features/verses/models/verses_state.h"]:
            with self.subTest(spelled=spelled):
                self.write("app/core/config/planted.cpp", f'#include "{spelled}"\n')
                code, lines = self.problems()
                self.assertNotEqual(code, 0)
                self.assertIn("app/core includes a feature", "\n".join(lines))

    def test_the_lower_roots_include_nothing_above_them(self):
        cases = [
            ("service/api/planted.cpp", "app/core/config/router.h", "service/ includes app/"),
            ("service/api/planted.cpp", "app/features/stage/models/stage_state.h", "service/ includes app/"),
            ("service/api/planted.cpp", "features/stage/models/stage_state.h", "service/ includes app/"),
            ("platform/state/planted.cpp", "core/config/router.h", "platform/ includes app/"),
            ("platform/state/planted.cpp", "service/api/routes.cpp", "platform/ includes service/"),
            ("scripture/planted.cpp", "app/core/config/router.h", "scripture/ includes app/"),
            ("scripture/planted.cpp", "service/api/routes.cpp", "scripture/ includes service/"),
            ("runner/planted.cpp", "app/features/stage/models/stage_state.h", "runner/ includes app/"),
            ("runner/planted.cpp", "../app/core/config/router.h", "runner/ includes app/"),
        ]
        for path, spelled, why in cases:
            with self.subTest(path=path, spelled=spelled):
                self.setUp()
                self.write(path, f'#include "{spelled}"\n')
                code, lines = self.problems()
                self.assertNotEqual(code, 0)
                self.assertTrue(any(line.startswith(f"{path}:1: {why}") for line in lines), lines)

    def test_a_link_that_reaches_up_fails(self):
        self.write("service/CMakeLists.txt", BASE["service/CMakeLists.txt"]
                   + "target_link_libraries(orlinde_service_lib PRIVATE app_logic)\n")
        code, lines = self.problems()
        self.assertNotEqual(code, 0)
        self.assertIn("CMake: orlinde_service_lib (service/) reaches app_logic (app/)", lines)

    def test_a_declaration_below_defined_above_fails_until_named(self):
        self.write("app/core/config/router.h", "#pragma once\nint routeCount();\n"
                   "namespace router_detail {\nbool signedIn(int user);\n}\n")
        self.write("app/features/verses/providers/signed_in.cpp", textwrap.dedent("""\
            #include "core/config/router.h"

            namespace router_detail {

            bool signedIn(int user)
            {
                return user > 0;
            }

            } // namespace router_detail
            """))
        code, lines = self.problems()
        self.assertNotEqual(code, 0)
        self.assertTrue(any("defines router_detail::signedIn, declared below in app/core/config/router.h"
                            in line for line in lines), lines)

    def test_a_holder_outside_the_stage_keeps_no_copy_of_a_slot(self):
        cases = {
            "app/features/verses/providers/mirror.cpp":
            "void Mirror::follow(const StageState& stage) { setState(stage.live.verse); }\n",
            "app/features/verses/providers/mirror_side.cpp":
            "Mirror::Mirror(Ref& ref)\n    : Notifier(ref, ref.watch(stageControllerProvider).state().side(side).note)\n{ }\n",
            "app/features/verses/models/verses_state.h":
            "#pragma once\nstruct VersesState {\n    std::optional<VerseRef> previewVerse;\n    int liveWordPage = 0;\n};\n",
            "app/features/follow/providers/live_copy.h":
            "#pragma once\n// The live side, kept.\nclass LiveCopy : public Notifier<StageSlots> { };\n",
            "app/features/follow/models/follow_state.h":
            "#pragma once\nstruct FollowState {\n    StageSlots live;\n};\n",
        }
        for path, text in cases.items():
            with self.subTest(path=path):
                self.setUp()
                self.write(path, text)
                code, lines = self.problems()
                self.assertNotEqual(code, 0)
                self.assertTrue(any(line.startswith(path) and "stage slot" in line for line in lines), lines)

    def test_the_graph_shows_circles_of_more_than_two_files(self):
        for name, includes in {"a": "b", "b": "c", "c": "a"}.items():
            self.write(f"app/features/verses/services/{name}.h", "#pragma once\n")
            self.write(f"app/features/verses/services/{name}.cpp",
                       f'#include "{name}.h"\n#include "{includes}.h"\n')
        code, out = self.run_check("--graph")
        self.assertNotEqual(code, 0)
        self.assertIn("app/features/verses/services/a <-> app/features/verses/services/b"
                      " <-> app/features/verses/services/c", out)

    def test_a_co_await_builds_no_temporary_g_plus_plus_12_destroys_twice(self):
        header = textwrap.dedent("""\
            struct Waiting {
                std::shared_ptr<int> pending;
                bool await_ready() const noexcept { return true; }
            };
            class Hop {
            public:
                explicit Hop(int turns);
                bool await_ready() const noexcept { return true; }
            };
            """)
        planted = [
            ("co_await Waiting {pending};", "braces"),
            ("co_await Waiting{pending};", "braces"),
            ("co_await Waiting(pending);", "Waiting, an aggregate"),
            ("co_await ns::Waiting(pending);", "Waiting, an aggregate"),
            ("co_await api.post(Call {.path = path});", "braces"),
            ("co_await api.post(\n        path, {\n            1, 2});", "braces"),
            ("co_await db.run([&](Sql& sql) { return sql.count(); });", "capturing lambda"),
            ("for (int row : co_await rows(Query {}))\n        use(row);", "braces"),
            ("const int n = co_await Repository().count();", "Repository, an aggregate"),
            ("if (co_await check(std::move(x), [x] { return x; })) { }", "capturing lambda"),
        ]
        allowed = [
            "Waiting waiting {pending};\n    co_await waiting;",
            "co_await Hop(2);",
            "co_await db.run([](Sql& sql) { return sql.count(); });",
            "co_await api.get(QStringLiteral(\"{ [x] }\")); // co_await X {}",
            "co_await items[index].load();\n    if (ok) { }",
            "auto call = api.post(Call {.path = path});\n    co_await std::move(call);",
        ]
        for body, why in [*((b, w) for b, w in planted), *((b, None) for b in allowed)]:
            with self.subTest(body=body):
                self.setUp()
                self.write("app/features/verses/services/waiting.h", "#pragma once\n" + header)
                self.write("app/features/verses/services/waiting.cpp",
                           '#include "waiting.h"\n\nQCoro::Task<void> wait()\n{\n    '
                           + body + "\n}\n")
                code, lines = self.problems()
                complaints = [line for line in lines if "co_await" in line]
                if why is None:
                    self.assertEqual(complaints, [])
                else:
                    self.assertNotEqual(code, 0)
                    self.assertTrue(any(line.startswith("app/features/verses/services/waiting.cpp:5:")
                                        and why in line for line in complaints), lines)


if __name__ == "__main__":
    unittest.main()
