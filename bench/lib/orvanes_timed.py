# One orvanes request as the click and type benchmarks time it: from the start
# of the process to its answer.
import json
import subprocess
import sys
import time


def timed_request(orvanes, request, environment=None):
    """The seconds the request took and its result, run with the environment
    given (this one's by default); ends the benchmark when it did not
    succeed."""
    started = time.perf_counter()
    out = subprocess.run([orvanes], input=json.dumps(request).encode(), capture_output=True, check=False,
                         env=environment).stdout
    elapsed = time.perf_counter() - started
    answer = json.loads(out)
    if not answer.get("success"):
        sys.exit("orvanes %s failed: %s" % (request["operation"], out[:400].decode(errors="replace")))
    return elapsed, answer.get("result", answer)
