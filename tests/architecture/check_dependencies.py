#!/usr/bin/env python3
"""The dependency rule between Velmora's modules, checked against the configured target graph
and the sources.

A module is a folder: a target defined in ui/X/CMakeLists.txt (or below it) belongs to ui/X, and a
source file belongs to the module of the folder it sits in. So a new feature folder under ui/ is
covered the day it is added, without an edit here.

What counts as a dependency of a module:
  - the targets its targets reach through their link libraries, transitively (read from the
    graph the configure step writes: tests/architecture/targets.json in the build folder);
  - the headers its sources #include, resolved to files of the tree;
  - the QML modules its QML files import.

Usage:
  check_dependencies.py --graph BUILD/tests/architecture/targets.json --source-dir SRC
  check_dependencies.py --self-test
Exits 1 and names each offending target or file when a rule is broken.
"""

import argparse
import collections
import json
import os
import re
import sys

# The headers of ui/shell a feature may include: the shell's contribution interface (paths
# relative to ui/shell): what a feature registers and contributes, the per-organisation context it
# is given, the navigation it may drive and the banner it may raise. Everything else in ui/shell
# is the shell's own business.
SHELL_CONTRIBUTION_HEADERS = {
    "shell_contributions.h",
    "shell_context.h",
    "navigation.h",
    "banner_stack.h",
    "route.h",
}

# The libraries outside the tree that base/ may link.
BASE_EXTERNAL_LIBRARIES = {"Qt6::Core", "QCoro6::Core"}

# The folders under ui/ that are not features; every other folder under ui/ is one.
UI_PLATFORM = {"ui/core", "ui/components", "ui/realtime", "ui/session", "ui/shell"}

# Below the UI: these reach nothing under ui/.
LOWER_MODULES = {"base", "sip", "sip/server", "media", "standin"}

# Modules that may use the SIP server side besides itself.
SIP_SERVER_USERS = {"standin", "tests"}

SOURCE_SUFFIXES = (".h", ".hpp", ".cpp", ".qml")


def module_of(folder):
    """The module a folder (relative to the source root, '/'-separated) belongs to."""
    parts = [p for p in folder.split("/") if p]
    if not parts:
        return ""
    if parts[0] == "ui" and len(parts) >= 2:
        return "ui/" + parts[1]
    if parts[0] == "sip" and len(parts) >= 2 and parts[1] == "server":
        return "sip/server"
    return parts[0]


def is_feature(module):
    return module.startswith("ui/") and module not in UI_PLATFORM


def is_ui(module):
    return module == "ui" or module.startswith("ui/")


def forbidden(src, dst):
    """Why module src may not depend on module dst, or None when it may."""
    if src == dst:
        return None
    if src == "base":
        return "base/ depends on nothing else of ours"
    if src in LOWER_MODULES and is_ui(dst):
        return "base/, sip/, sip/server/, media/ and standin/ depend on nothing under ui/"
    if dst == "sip/server" and src not in SIP_SERVER_USERS:
        return "sip/server/ is used by the stand-in and the tests only"
    if src == "ui/core" and (is_feature(dst) or dst in {"ui/shell", "ui/session", "ui/realtime"}):
        return "ui/core depends on no feature and not on ui/shell, ui/session or ui/realtime"
    if src == "ui/realtime" and dst not in {"base", "ui/core"}:
        return "ui/realtime depends on base/ and ui/core only"
    if src == "ui/shell" and is_feature(dst):
        return "ui/shell depends on no feature"
    if is_feature(src) and is_feature(dst):
        return "a feature depends on no other feature"
    return None


def shell_header_forbidden(src, header):
    """Why a file of module src may not include header (a path under ui/shell), or None."""
    if not is_feature(src):
        return None
    relative = header[len("ui/shell/"):]
    if relative in SHELL_CONTRIBUTION_HEADERS:
        return None
    return ("a feature includes from ui/shell only its contribution interface ("
            + ", ".join(sorted(SHELL_CONTRIBUTION_HEADERS)) + ")")


# ---------------------------------------------------------------------------------------------
# The target graph

def split_cmake_list(text):
    """Splits a CMake list at the semicolons outside generator expressions."""
    items, depth, current = [], 0, []
    i = 0
    while i < len(text):
        if text.startswith("$<", i):
            depth += 1
            current.append("$<")
            i += 2
            continue
        c = text[i]
        if c == ">" and depth > 0:
            depth -= 1
        if c == ";" and depth == 0:
            items.append("".join(current))
            current = []
        else:
            current.append(c)
        i += 1
    items.append("".join(current))
    return [item for item in items if item]


def _genex_end(text, start):
    """Index just past the '>' that closes the generator expression opened at start."""
    depth, i = 0, start
    while i < len(text):
        if text.startswith("$<", i):
            depth += 1
            i += 2
            continue
        if text[i] == ">":
            depth -= 1
            if depth == 0:
                return i + 1
        i += 1
    raise ValueError("unbalanced generator expression: " + text)


def _split_top(text, separator):
    parts, depth, current, i = [], 0, [], 0
    while i < len(text):
        if text.startswith("$<", i):
            depth += 1
            current.append("$<")
            i += 2
            continue
        c = text[i]
        if c == ">" and depth > 0:
            depth -= 1
        if c == separator and depth == 0:
            parts.append("".join(current))
            current = []
        else:
            current.append(c)
        i += 1
    parts.append("".join(current))
    return parts


# Generator expressions whose value is their argument as it stands, in a build of the tree.
_PASS_THROUGH = {"LINK_ONLY", "BUILD_INTERFACE", "BUILD_LOCAL_INTERFACE", "COMPILE_ONLY", "TARGET_NAME",
                 "GENEX_EVAL", "TARGET_GENEX_EVAL"}
_DROPPED = {"INSTALL_INTERFACE", "0"}


def link_names(item):
    """The library names a link item may stand for. A condition is taken as true: the graph
    checked is a superset of what any configuration links."""
    if not item.startswith("$<"):
        # '::@(directory-id)' markers are CMake's bookkeeping for links made in another folder.
        return [] if item.startswith("::@") else [item]
    end = _genex_end(item, 0)
    body = item[2:end - 1]
    if body.startswith("$<"):  # $<$<CONDITION>:value>
        value = body[_genex_end(body, 0) + 1:]
        names = [n for part in split_cmake_list(value) for n in link_names(part)]
    else:
        name, _, argument = body.partition(":")
        if name in _DROPPED or ":" not in body:
            names = []
        elif name.startswith("LINK_LIBRARY") or name.startswith("LINK_GROUP"):
            names = [n for part in _split_top(argument, ",")[1:] for n in link_names(part)]
        elif name in _PASS_THROUGH or name == "1":
            names = [n for part in split_cmake_list(argument) for n in link_names(part)]
        elif name == "IF":
            names = [n for part in _split_top(argument, ",")[1:] for n in link_names(part)]
        else:
            names = []  # a condition or a query: no library
    return names + link_names(item[end:]) if item[end:] else names


class Graph:
    """Our targets: name -> (module, direct link names), and QML module URIs -> module."""

    def __init__(self, targets, aliases=None):
        self.aliases = dict(aliases or {})
        self.module = {}
        self.links = {}
        self.qml_modules = {}
        for name, t in targets.items():
            self.module[name] = module_of(t.get("folder", ""))
            names = []
            for field in ("links", "interface"):
                for item in split_cmake_list(t.get(field, "")):
                    names.extend(link_names(item))
            self.links[name] = [self.aliases.get(n, n) for n in dict.fromkeys(names)]
            if t.get("uri"):
                self.qml_modules[t["uri"]] = self.module[name]

    @classmethod
    def load(cls, path):
        with open(path, encoding="utf-8") as f:
            data = json.load(f)
        targets = {name: {"folder": t["dir"], "links": t["links"], "interface": t["interface"], "uri": t["uri"]}
                   for name, t in data["targets"].items()}
        return cls(targets, data.get("aliases"))

    def ours(self, name):
        return name in self.module

    def reached(self, start):
        """The targets of ours start reaches, each with the path to it (start first). The walk
        stops at a target its module may not reach: what lies behind it is that module's own
        business."""
        src = self.module[start]
        paths = {start: [start]}
        queue = collections.deque([start])
        while queue:
            here = queue.popleft()
            for n in self.links.get(here, []):
                if not self.ours(n) or n in paths:
                    continue
                paths[n] = paths[here] + [n]
                if forbidden(src, self.module[n]) is None:
                    queue.append(n)
        del paths[start]
        return paths


def check_targets(graph):
    problems = []
    for name in sorted(graph.module):
        src = graph.module[name]
        for reached, path in sorted(graph.reached(name).items()):
            why = forbidden(src, graph.module[reached])
            if why is None:
                continue
            # The target it came through may not reach it either: reported there, at its cause.
            before = path[-2]
            if before != name and forbidden(graph.module[before], graph.module[reached]) is not None:
                continue
            problems.append(f"target {name} ({src}/) reaches {reached} ({graph.module[reached]}/) "
                            f"through {' -> '.join(path)}: {why}")
        if src == "base":
            for n in graph.links.get(name, []):
                if not graph.ours(n) and n not in BASE_EXTERNAL_LIBRARIES:
                    problems.append(f"target {name} (base/) links {n}: base/ links only "
                                    + ", ".join(sorted(BASE_EXTERNAL_LIBRARIES)))
    return problems


# ---------------------------------------------------------------------------------------------
# Sources

_INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')
_QML_IMPORT = re.compile(r"^\s*import\s+([A-Za-z_][\w.]*)")


class Source:
    """One file of the tree: its path (relative, '/'-separated), module, #include lines and QML
    imports, each as (line number, text)."""

    def __init__(self, path, includes=(), imports=()):
        self.path = path
        self.module = module_of(os.path.dirname(path))
        self.includes = list(includes)
        self.imports = list(imports)

    @classmethod
    def read(cls, root, path):
        includes, imports = [], []
        with open(os.path.join(root, path), encoding="utf-8", errors="replace") as f:
            for number, line in enumerate(f, 1):
                if path.endswith(".qml"):
                    m = _QML_IMPORT.match(line)
                    if m:
                        imports.append((number, m.group(1)))
                else:
                    m = _INCLUDE.match(line)
                    if m:
                        includes.append((number, m.group(2)))
        return cls(path, includes, imports)


def tree_files(root):
    """The tree's C++ and QML files, relative to root; build folders are left out."""
    out = []
    for folder, dirs, files in os.walk(root):
        dirs[:] = sorted(d for d in dirs if not d.startswith(".") and not d.startswith("build")
                         and not os.path.exists(os.path.join(folder, d, "CMakeCache.txt")))
        for f in sorted(files):
            if f.endswith(SOURCE_SUFFIXES):
                out.append(os.path.relpath(os.path.join(folder, f), root).replace(os.sep, "/"))
    return out


class HeaderIndex:
    """Resolves an #include to the header(s) of the tree it may name."""

    def __init__(self, paths):
        self.paths = set(paths)
        self.by_name = collections.defaultdict(list)
        for p in paths:
            self.by_name[p.rsplit("/", 1)[-1]].append(p)

    def resolve(self, including, written, graph=None):
        # Next to the including file first, as the compiler does for quoted includes.
        beside = os.path.normpath(os.path.join(os.path.dirname(including), written)).replace(os.sep, "/")
        if beside in self.paths:
            return [beside]
        name = written.rsplit("/", 1)[-1]
        candidates = [p for p in self.by_name.get(name, []) if p == written or p.endswith("/" + written)]
        if len(candidates) <= 1:
            return candidates
        # The same name in several folders: the ones the including module can see.
        src = module_of(os.path.dirname(including))
        same = [p for p in candidates if module_of(os.path.dirname(p)) == src]
        if same:
            return same
        if graph is not None:
            seen = {graph.module[t] for n, m in graph.module.items() if m == src for t in graph.reached(n)}
            visible = [p for p in candidates if module_of(os.path.dirname(p)) in seen]
            if visible:
                return visible
        return candidates


def check_sources(sources, graph=None):
    index = HeaderIndex([s.path for s in sources if not s.path.endswith(".qml")])
    qml_modules = graph.qml_modules if graph is not None else {}
    problems = []
    for s in sources:
        for number, written in s.includes:
            for header in index.resolve(s.path, written, graph):
                dst = module_of(os.path.dirname(header))
                why = forbidden(s.module, dst)
                if why is None and dst == "ui/shell":
                    why = shell_header_forbidden(s.module, header)
                if why:
                    problems.append(f"{s.path}:{number} includes {written} ({header}): {why}")
        for number, uri in s.imports:
            dst = qml_modules.get(uri)
            why = forbidden(s.module, dst) if dst is not None else None
            if why:
                problems.append(f"{s.path}:{number} imports {uri} ({dst}/): {why}")
    return problems


def check(graph, sources):
    return check_targets(graph) + check_sources(sources, graph)


# ---------------------------------------------------------------------------------------------
# Self-test: the rules over made-up graphs and sources, good and bad.

def _graph(layout, uris=None, aliases=None):
    """layout: {target: (folder, "links;as;a;cmake;list")}."""
    return Graph({name: {"folder": folder, "links": links, "interface": "", "uri": (uris or {}).get(name, "")}
                  for name, (folder, links) in layout.items()}, aliases)


_LAYOUT = {
    "velmora_base": ("base", "Qt6::Core;QCoro6::Core"),
    "velmora_sip": ("sip", "velmora_base;Qt6::Network"),
    "velmora_sip_server": ("sip/server", "velmora_sip"),
    "velmora_media": ("media", "velmora_base;PkgConfig::GST"),
    "velmora_standin_lib": ("standin", "velmora_sip_server;velmora_base"),
    "velmora_core": ("ui/core", "velmora_base;Qt6::Qml"),
    "velmora_coreplugin": ("ui/core", "velmora_core"),
    "velmora_components": ("ui/components", "velmora_core"),
    "velmora_realtime": ("ui/realtime", "velmora_core;velmora_base"),
    "velmora_session": ("ui/session", "velmora_core"),
    "velmora_shell": ("ui/shell", "velmora_core;velmora_realtime;velmora_components"),
    "velmora_calling": ("ui/calling", "velmora_shell;velmora_realtime;velmora_sip;velmora_media"),
    "velmora_settings": ("ui/settings", "velmora_shell"),
    "velmora_host": ("host", "velmora_calling;velmora_settings;velmora_session"),
    "sip_tests": ("tests/unit/sip", "velmora_sip_server;velmora_core"),
}


def _with(**changes):
    layout = dict(_LAYOUT)
    layout.update(changes)
    return layout


def _self_test():
    graph_cases = [
        ("the intended layout", _LAYOUT, []),
        ("sip links the UI core for its clock",
         _with(velmora_sip=("sip", "velmora_base;velmora_core")),
         ["velmora_sip (sip/) reaches velmora_core"]),
        ("media reaching the UI through sip is reported at sip, its cause",
         _with(velmora_media=("media", "velmora_sip"), velmora_sip=("sip", "velmora_core")),
         ["velmora_sip (sip/) reaches velmora_core"]),
        ("realtime reaches the components through the core, which may",
         _with(velmora_core=("ui/core", "velmora_base;velmora_components")),
         ["velmora_realtime (ui/realtime/) reaches velmora_components"]),
        ("the stand-in links the shell behind a generator expression",
         _with(velmora_standin_lib=("standin", "velmora_sip_server;$<$<CONFIG:Debug>:$<LINK_ONLY:velmora_shell>>")),
         ["velmora_standin_lib (standin/) reaches velmora_shell"]),
        ("base reaches sip", _with(velmora_base=("base", "Qt6::Core;velmora_sip")),
         ["velmora_base (base/) reaches velmora_sip"]),
        ("base links Qt Network", _with(velmora_base=("base", "Qt6::Core;Qt6::Network")),
         ["velmora_base (base/) links Qt6::Network"]),
        ("the UI core links a feature",
         _with(velmora_core=("ui/core", "velmora_base;velmora_calling")),
         ["velmora_core (ui/core/) reaches velmora_calling"]),
        ("the UI core links the shell", _with(velmora_core=("ui/core", "velmora_shell")),
         ["velmora_core (ui/core/) reaches velmora_shell"]),
        ("the core's plugin is reported once, at the core",
         _with(velmora_core=("ui/core", "velmora_session")),
         ["velmora_core (ui/core/) reaches velmora_session"]),
        ("realtime links the components", _with(velmora_realtime=("ui/realtime", "velmora_core;velmora_components")),
         ["velmora_realtime (ui/realtime/) reaches velmora_components"]),
        ("realtime links sip", _with(velmora_realtime=("ui/realtime", "velmora_core;velmora_sip")),
         ["velmora_realtime (ui/realtime/) reaches velmora_sip"]),
        ("the shell links calling", _with(velmora_shell=("ui/shell", "velmora_core;velmora_calling")),
         ["velmora_shell (ui/shell/) reaches velmora_calling"]),
        ("a new feature folder links another feature",
         _with(velmora_inbox=("ui/inbox", "velmora_shell;velmora_calling")),
         ["velmora_inbox (ui/inbox/) reaches velmora_calling"]),
        ("a feature's own subfolder is the feature",
         _with(velmora_calling_screens=("ui/calling/screens", "velmora_calling;velmora_shell")), []),
        ("a feature reaches another through an alias",
         _with(velmora_records=("ui/records", "velmora_shell;Velmora::Settings")),
         ["velmora_records (ui/records/) reaches velmora_settings"]),
        ("the user agent links the server side", _with(velmora_sip=("sip", "velmora_base;velmora_sip_server")),
         ["velmora_sip (sip/) reaches velmora_sip_server"]),
        ("the host links the server side",
         _with(velmora_host=("host", "velmora_sip_server;velmora_core;velmora_calling")),
         ["velmora_host (host/) reaches velmora_sip_server"]),
    ]
    failures = []
    for name, layout, expected in graph_cases:
        graph = _graph(layout, aliases={"Velmora::Settings": "velmora_settings"})
        problems = check_targets(graph)
        failures += _compare(name, problems, expected)

    graph = _graph(_LAYOUT, {"velmora_calling": "Velmora.Calling", "velmora_shell": "Velmora.Shell",
                             "velmora_core": "Velmora.Core"})
    tree = ["base/clock.h", "sip/user_agent.h", "sip/server/registrar.h", "media/peer_connection.h",
            "ui/core/http_client.h", "ui/shell/shell_context.h", "ui/shell/shell_contributions.h",
            "ui/shell/organisation_shell.h", "ui/realtime/realtime_hub.h", "ui/calling/call_lines.h",
            "ui/settings/appearance.h", "ui/session/sign_in.h", "ui/calling/model.h", "ui/shell/model.h"]
    source_cases = [
        ("sip includes base and itself", "sip/registerer.cpp", ["clock.h", "user_agent.h", "QtCore/QObject"], [], []),
        ("sip includes a UI header", "sip/registerer.h", ["http_client.h"], [], ["sip/registerer.h:1 includes http_client.h"]),
        ("the stand-in includes the shell by a relative path", "standin/routes.cpp", ["../ui/shell/shell_context.h"], [],
         ["standin/routes.cpp:1 includes ../ui/shell/shell_context.h"]),
        ("base includes sip", "base/json_read.cpp", ["clock.h", "user_agent.h"], [],
         ["base/json_read.cpp:2 includes user_agent.h"]),
        ("the core includes a feature", "ui/core/bootstrap.cpp", ["call_lines.h"], [],
         ["ui/core/bootstrap.cpp:1 includes call_lines.h"]),
        ("the shell includes a feature header", "ui/shell/organisation_shell.cpp", ["organisation_shell.h", "call_lines.h"], [],
         ["ui/shell/organisation_shell.cpp:2 includes call_lines.h"]),
        ("the shell's QML imports a feature", "ui/shell/qml/Shell.qml", [], ["QtQuick", "Velmora.Calling"],
         ["ui/shell/qml/Shell.qml:2 imports Velmora.Calling"]),
        ("a feature includes the contribution interface", "ui/settings/appearance.cpp",
         ["appearance.h", "shell_context.h", "shell_contributions.h", "realtime_hub.h"], [], []),
        ("a feature includes the shell's insides", "ui/calling/calling_module.cpp", ["organisation_shell.h"], [],
         ["ui/calling/calling_module.cpp:1 includes organisation_shell.h"]),
        ("a new feature includes another feature", "ui/inbox/inbox_model.cpp", ["call_lines.h"], [],
         ["ui/inbox/inbox_model.cpp:1 includes call_lines.h"]),
        ("realtime includes the session", "ui/realtime/catch_up.cpp", ["http_client.h", "sign_in.h"], [],
         ["ui/realtime/catch_up.cpp:2 includes sign_in.h"]),
        ("the core's QML imports its own module", "ui/core/qml/SignIn.qml", [], ["Velmora.Core"], []),
        ("a name two modules use is the including module's own", "ui/calling/call_screen.cpp", ["model.h"], [], []),
        ("a name two modules use, neither the including one's", "ui/settings/appearance.cpp", ["model.h"], [],
         ["ui/settings/appearance.cpp:1 includes model.h (ui/shell/model.h)"]),
    ]
    for name, path, includes, imports, expected in source_cases:
        sources = [Source(p) for p in tree] + [Source(path, enumerate(includes, 1), enumerate(imports, 1))]
        failures += _compare(name, check_sources(sources, graph), expected)

    link_cases = [
        ("Qt6::Core", ["Qt6::Core"]),
        ("$<LINK_ONLY:velmora_core>", ["velmora_core"]),
        ("$<$<BOOL:${X}>:a;b>", ["a", "b"]),
        ("$<INSTALL_INTERFACE:lib/x.a>", []),
        ("$<IF:$<CONFIG:Debug>,a,b>", ["a", "b"]),
        ("::@(0x1234)", []),
        ("$<BUILD_INTERFACE:$<LINK_ONLY:x>>", ["x"]),
    ]
    for item, expected in link_cases:
        got = [n for part in split_cmake_list(item) for n in link_names(part)]
        if got != expected:
            failures.append(f"link item {item}: got {got}, expected {expected}")

    for f in failures:
        print("FAIL", f)
    total = len(graph_cases) + len(source_cases) + len(link_cases)
    print(f"self-test: {total - len(failures)} of {total} cases as expected" if not failures else
          f"self-test: {len(failures)} failure(s)")
    return 1 if failures else 0


def _compare(name, problems, expected):
    """Each expected text is the start of one problem's text after its kind word; no others."""
    failures = []
    unmatched = list(problems)
    for e in expected:
        hit = next((p for p in unmatched if p.split(" ", 1)[1].startswith(e) or p.startswith(e)), None)
        if hit is None:
            failures.append(f"{name}: expected a problem '{e}…', got {problems}")
        else:
            unmatched.remove(hit)
    for p in unmatched:
        failures.append(f"{name}: unexpected problem: {p}")
    return failures


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--graph", help="targets.json written by the configure step")
    parser.add_argument("--source-dir", help="the root of the source tree")
    parser.add_argument("--self-test", action="store_true", help="run the rules over made-up cases")
    args = parser.parse_args()
    if args.self_test:
        return _self_test()
    if not args.graph or not args.source_dir:
        parser.error("--graph and --source-dir are needed")
    graph = Graph.load(args.graph)
    sources = [Source.read(args.source_dir, p) for p in tree_files(args.source_dir)]
    problems = check(graph, sources)
    for p in problems:
        print(p)
    if problems:
        print(f"\n{len(problems)} dependency rule violation(s)", file=sys.stderr)
        return 1
    print(f"dependency rules hold: {len(graph.module)} targets, {len(sources)} files")
    return 0


if __name__ == "__main__":
    sys.exit(main())
