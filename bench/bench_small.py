"""A small real configuration file: corvane.loads against json.loads, in one run.

Run with `PYTHONPATH=build:python python3.14 bench/bench_small.py`. Files under a
kilobyte are what most programs load, so the fixed cost of a call decides their
time, not the speed per byte that bench_speed.py measures. The same data is read
as YAML by corvane and as JSON by json; times are per call, the best of a few runs
of many calls each, contenders interleaved, and the ratio is from this one run.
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
    data = corvane.loads(CONFIG)
    text = json.dumps(data)
    if json.loads(text) != data:
        raise SystemExit("the JSON image does not hold the same data")

    def many(fn, arg):
        def run():
            for _ in range(args.calls):
                fn(arg)
        return run

    best = {"corvane.loads": float("inf"), "json.loads": float("inf")}
    for _ in range(args.repeat):
        best["corvane.loads"] = min(best["corvane.loads"], best_time(many(corvane.loads, CONFIG), 1))
        best["json.loads"] = min(best["json.loads"], best_time(many(json.loads, text), 1))
    for name, seconds in best.items():
        print(f"{name:14} {seconds / args.calls * 1e6:6.2f} us per call")
    print(f"{len(CONFIG)} bytes of YAML, {len(text)} of JSON: loads / json.loads = "
          f"{best['corvane.loads'] / best['json.loads']:.2f}")


if __name__ == "__main__":
    main()
