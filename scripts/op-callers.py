#!/usr/bin/env python3
"""Every host operation has its caller in the page, and every call of the page names an operation.

    scripts/op-callers.py SRC_OPS_DIR CLIENT_DIR

The operations are the `add_op` / `add_deferred_op` entries of the table (src/lib/ops/*.cpp); the
calls are the `invoke('name'` of the client's sources (tests aside). Operations named `test_*`
exist only with the test hooks, for the real-program tests. Exits 1 and names what is left over.
"""
import os
import re
import sys

OP = re.compile(r'add_(?:deferred_)?op\(\s*\w+\s*,\s*"([a-z_]+)"')
CALL = re.compile(r"""\binvoke\(\s*['"]([a-z_]+)['"]""")


def names(folder, pattern, keep):
    found = {}
    for root, _, files in os.walk(folder):
        for name in files:
            if not keep(name):
                continue
            path = os.path.join(root, name)
            with open(path, encoding='utf-8') as f:
                for op in pattern.findall(f.read()):
                    found.setdefault(op, path)
    return found


def main():
    ops_dir, client_dir = sys.argv[1], sys.argv[2]
    registered = names(ops_dir, OP, lambda n: n.endswith('.cpp'))
    called = names(client_dir, CALL, lambda n: n.endswith(('.ts', '.tsx')) and '.test.' not in n
                   and n != 'testing.ts')
    uncalled = sorted(op for op in registered if op not in called and not op.startswith('test_'))
    unknown = sorted(op for op in called if op not in registered)
    for op in uncalled:
        print(f'op-callers: "{op}" ({registered[op]}) has no caller in the page')
    for op in unknown:
        print(f'op-callers: the page calls "{op}" ({called[op]}), which no operation is')
    if not registered or not called:
        print('op-callers: found no operations or no calls; the patterns no longer fit the code')
        return 1
    print(f'op-callers: {len(registered)} operations, every one called, every call answered'
          if not uncalled and not unknown else 'op-callers: FAILED')
    return 1 if uncalled or unknown else 0


if __name__ == '__main__':
    sys.exit(main())
