#!/usr/bin/env python3
"""Fails when the sources include each other in a circle, or the glue's rooms against their order.

A file and its headers count as one module (lib/gtk/bridge.h and lib/gtk/bridge.cpp are
lib/gtk/bridge; a private x_impl.h belongs to x); module A depends on module B when any of A's files includes B's header. Also
reports a folder of src/lib that reaches back into a folder that reaches it.

The rooms of src/lib/gtk stand in a fixed order (GTK_ROOMS, the top first): a file may include
the headers of its own room and of the rooms below it, never of one above.

  scripts/include-cycles.py [src]
"""
import pathlib
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s+"(lib/[^"]+)\.h"', re.M)


def module_of(name):
    return name[:-len('_impl')] if name.endswith('_impl') else name


def graph(root):
    edges = {}
    for path in sorted(root.rglob('*')):
        if path.suffix not in ('.h', '.cpp', '.in') or not path.is_file():
            continue
        name = str(path.relative_to(root))
        for ext in ('.cpp.in', '.h.in', '.cpp', '.h', '.in'):
            if name.endswith(ext):
                name = name[:-len(ext)]
                break
        module = module_of(name)
        deps = edges.setdefault(module, set())
        for target in map(module_of, INCLUDE.findall(path.read_text(errors='replace'))):
            if target != module:
                deps.add(target)
    return edges


def cycles(edges):
    """Strongly connected components with more than one member (Tarjan)."""
    index, low, stack, on, out = {}, {}, [], set(), []
    counter = [0]

    def visit(v):
        index[v] = low[v] = counter[0]
        counter[0] += 1
        stack.append(v)
        on.add(v)
        for w in edges.get(v, ()):
            if w not in index:
                visit(w)
                low[v] = min(low[v], low[w])
            elif w in on:
                low[v] = min(low[v], index[w])
        if low[v] == index[v]:
            part = []
            while True:
                w = stack.pop()
                on.discard(w)
                part.append(w)
                if w == v:
                    break
            if len(part) > 1:
                out.append(sorted(part))

    sys.setrecursionlimit(10000)
    for v in list(edges):
        if v not in index:
            visit(v)
    return out


# The glue's rooms, the top first: the start sequence, the wiring of the facilities and the alarm
# bell, the window, the bus services, the process's life, what the window shows and how, the
# network, the one host and what every room uses.
GTK_ROOMS = ['start', 'wiring', 'window', 'bus', 'life', 'surface', 'net', 'host']


def gtk_room(module):
    parts = module.split('/')
    return parts[2] if len(parts) > 3 and parts[:2] == ['lib', 'gtk'] else None


def against_the_order(edges):
    """Includes from a room of the glue into one above it, and glue outside the rooms."""
    out = []
    for a, deps in sorted(edges.items()):
        for b in sorted(deps):
            ra, rb = gtk_room(a), gtk_room(b)
            for module, room in ((a, ra), (b, rb)):
                if module.startswith('lib/gtk/') and room not in GTK_ROOMS:
                    out.append(f'{module} stands in no room of lib/gtk ({", ".join(GTK_ROOMS)})')
            if ra in GTK_ROOMS and rb in GTK_ROOMS and GTK_ROOMS.index(rb) < GTK_ROOMS.index(ra):
                out.append(f'{a} ({ra}) includes {b} ({rb}), a room above it')
    return sorted(set(out))


def folder(module):
    parts = module.split('/')
    return '/'.join(parts[:2]) if parts[0] == 'lib' and len(parts) > 2 else None


def main():
    root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else pathlib.Path(__file__).parent.parent / 'src')
    edges = graph(root)
    found = cycles(edges)
    folders = {}
    for a, deps in edges.items():
        for b in deps:
            fa, fb = folder(a), folder(b)
            if fa and fb and fa != fb:
                folders.setdefault(fa, set()).add(fb)
    found += [['folder ' + f for f in part] for part in cycles(folders)]
    for part in found:
        print('include circle: ' + ' <-> '.join(part))
    order = against_the_order(edges)
    for line in order:
        print('include against the order: ' + line)
    return 1 if found or order else 0


if __name__ == '__main__':
    sys.exit(main())
