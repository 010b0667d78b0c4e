#!/usr/bin/env python3
"""Holds the includes between the libraries to their order in cmake/layers.txt.

A library is a folder listed there (a file belongs to the longest listed folder
that holds it). A file may include its own library and the libraries listed
above its own; an include of a library listed below it, or of a file in no
library (tests/, bench/, ...), is an error, and so is a folder with a
CMakeLists.txt under a library top folder that the list leaves out. A header
named *_internal.h is its library's own: another library including it is an
error too.

A library in a subfolder reads as part of the one its folder names
(toolkit/net/auth of toolkit/net): taken together that way, no two may include
each other either, so nothing between them reaches into the folder of a
library above it.

    check_layers.py [ROOT]    exit 0 when the tree keeps the order, 1 when not
"""
import os
import re
import sys

SOURCE_SUFFIXES = ('.c', '.cc', '.cpp', '.h', '.hpp', '.inc')
INCLUDE = re.compile(r'^[ \t]*#[ \t]*include[ \t]*[<"]([^>"]+)[>"]', re.M)


def read_layers(root):
    layers = []
    with open(os.path.join(root, 'cmake', 'layers.txt')) as listing:
        for line in listing:
            line = line.split('#', 1)[0].strip().strip('/')
            if line:
                layers.append(line)
    return layers


def library_of(path, layers):
    """The longest listed folder holding `path`, or None."""
    best = None
    for lib in layers:
        if (path == lib or path.startswith(lib + '/')) and (best is None or len(lib) > len(best)):
            best = lib
    return best


def family_of(lib):
    """The folder a library is seen as part of: toolkit/<name>, platform/<room>,
    or its top folder."""
    parts = lib.split('/')
    return '/'.join(parts[:2]) if parts[0] in ('toolkit', 'platform') and len(parts) > 1 else parts[0]


def family_circles(edges):
    """Each set of two or more families that reach one another, sorted."""
    arrows = {}
    for lib, other in edges:
        a, b = family_of(lib), family_of(other)
        if a != b:
            arrows.setdefault(a, set()).add(b)

    def reach(start):
        seen, todo = set(), [start]
        while todo:
            for nxt in arrows.get(todo.pop(), ()):
                if nxt not in seen:
                    seen.add(nxt)
                    todo.append(nxt)
        return seen

    reached = {family: reach(family) for family in arrows}
    circles = set()
    for family, seen in reached.items():
        members = {family} | {other for other in seen if family in reached.get(other, ())}
        if len(members) > 1:
            circles.add(tuple(sorted(members)))
    return sorted(circles)


def included_path(root, including, name):
    """The include as a path from the top: beside the including file when it
    exists there (so "../x.h" is seen for what it names), else from the top."""
    beside = os.path.normpath(os.path.join(os.path.dirname(including), name))
    if not beside.startswith('..') and os.path.isfile(os.path.join(root, beside)):
        return beside.replace(os.sep, '/')
    return os.path.normpath(name).replace(os.sep, '/')


def check(root):
    layers = read_layers(root)
    rank = {lib: i for i, lib in enumerate(layers)}
    tops = sorted({lib.split('/')[0] for lib in layers})
    project_tops = {entry for entry in os.listdir(root)
                    if os.path.isdir(os.path.join(root, entry)) and not entry.startswith('.')}
    errors, edges = [], {}
    for top in tops:
        for folder, dirs, files in os.walk(os.path.join(root, top)):
            dirs.sort()
            rel_folder = os.path.relpath(folder, root).replace(os.sep, '/')
            if 'CMakeLists.txt' in files and rel_folder not in rank:
                errors.append('%s has a CMakeLists.txt but is not in cmake/layers.txt' % rel_folder)
            for name in sorted(files):
                if not name.endswith(SOURCE_SUFFIXES):
                    continue
                rel = rel_folder + '/' + name
                lib = library_of(rel, layers)
                if lib is None:
                    errors.append('%s is in no library of cmake/layers.txt' % rel)
                    continue
                with open(os.path.join(root, rel), errors='replace') as source:
                    text = source.read()
                for include in INCLUDE.findall(text):
                    target = included_path(root, rel, include)
                    if target.split('/')[0] not in project_tops:
                        continue  # a system or third-party header
                    other = library_of(target, layers)
                    if other is None:
                        errors.append('%s includes %s, which is in no library' % (rel, include))
                    elif other != lib:
                        edges.setdefault((lib, other), rel)
                        if target.endswith('_internal.h'):
                            errors.append('%s includes %s, private to %s' % (rel, target, other))
    upward = set()
    for (lib, other), rel in sorted(edges.items()):
        if rank[other] < rank[lib]:
            continue
        upward.add((lib, other))
        if (other, lib) in edges:
            errors.append('%s and %s include each other (%s, %s)' % (lib, other, rel, edges[(other, lib)]))
        else:
            errors.append('%s includes %s, a library above it (%s)' % (lib, other, rel))
    for circle in family_circles(edges):
        closing = [(lib, other) for lib, other in sorted(edges)
                   if family_of(lib) != family_of(other) and family_of(lib) in circle and family_of(other) in circle]
        if upward.intersection(closing):
            continue  # told above
        closing = ['%s -> %s (%s)' % (lib, other, edges[(lib, other)]) for lib, other in closing]
        errors.append('%s include each other: %s' % (' and '.join(circle), '; '.join(closing)))
    return errors, len(edges)


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), '..')
    errors, edges = check(root)
    for error in errors:
        print('layers: ' + error)
    print('layers: %d arrows between libraries, %d errors' % (edges, len(errors)))
    return 1 if errors else 0


if __name__ == '__main__':
    sys.exit(main())
