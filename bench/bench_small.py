"""A small real configuration file: corvane.loads against json.loads and orjson.loads, in one run.

Run with `PYTHONPATH=build:python python3.14 bench/bench_small.py`. Files under a
kilobyte are what most programs load, so the fixed cost of a call decides their
time, not the speed per byte that bench_speed.py measures. The same data is read
as YAML by corvane and as JSON by json and orjson (when it can be imported); times
are per call, the best of a few runs of many calls each, contenders interleaved, and
the ratios are from this one run. A one-entry mapping shows the fixed cost alone.
"""

import argparse
import json

import corvane
from bench_data import best_time

CONFIG = """\
homeassistant:
  name: Home
  latitude: 32.87336
  longitude: 117.22743
  elevation: 430
  unit_system: metric
  time_zone: America/Los_Angeles
http:
  server_port: 8123
  ssl_certificate: /ssl/fullchain.pem
  ssl_key: /ssl/privkey.pem
logger:
  default: info
  logs:
    homeassistant.components.mqtt: debug
sensor:
  - platform: time_date
    display_options:
      - time
      - date
  - platform: template
    sensors:
      solar_angle:
        value_template: on
        unit_of_measurement: degrees
"""


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--calls", type=int, default=20_000, help="calls per timed run")
    parser.add_argument("--repeat", type=int, default=7)
    args = parser.parse_args()
    readers = {"corvane.loads": corvane.loads, "json.loads": json.loads}
    try:
        import orjson

        readers["orjson.loads"] = orjson.loads
    except ImportError:
        print("orjson: not importable by this interpreter; its column is left out")
    # The configuration file, and the smallest mapping, where nothing but the fixed
    # cost of a call is left.
    cases = {"config": CONFIG, "a: 1": "a: 1\n"}

    def many(fn, arg):
        def run():
            for _ in range(args.calls):
                fn(arg)
        return run

    for case, yaml_text in cases.items():
        data = corvane.loads(yaml_text)
        json_text = json.dumps(data)
        if json.loads(json_text) != data:
            raise SystemExit("the JSON image does not hold the same data")
        inputs = {name: yaml_text if name == "corvane.loads" else json_text for name in readers}
        best = dict.fromkeys(readers, float("inf"))
        for _ in range(args.repeat):
            for name, fn in readers.items():
                best[name] = min(best[name], best_time(many(fn, inputs[name]), 1))
        print(f"{case}: {len(yaml_text)} bytes of YAML, {len(json_text)} of JSON")
        for name, seconds in best.items():
            print(f"  {name:14} {seconds / args.calls * 1e6:6.2f} us per call")
        for name in readers:
            if name != "corvane.loads":
                print(f"  loads / {name} = {best['corvane.loads'] / best[name]:.2f}")


if __name__ == "__main__":
    main()
