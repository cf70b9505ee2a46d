#!/usr/bin/python3
"""Writes pyjwt_tokens.h: tokens made by PyJWT (Debian's python3-jwt), an
implementation independent of ours, under the test issuer and key. The
outcome of each is stated in the tests, not here. Times are far past or far
future so the fixtures never age. Run it again (from any folder) after
changing a case:  /usr/bin/python3 tests/http/make_pyjwt_tokens.py
"""
import base64
import hashlib
import hmac
import json
import os

import jwt

ISSUER = "korvex-test"
KEY = "test-key-0123456789"
FAR_PAST = 1
FAR_FUTURE = 4102444800  # 2100-01-01


def claims(**extra):
    payload = {"iss": ISSUER, "login": "10001"}
    payload.update(extra)
    return payload


def pyjwt(payload, algorithm="HS256", headers=None, key=KEY):
    return jwt.encode(payload, key, algorithm=algorithm, headers=headers)


def b64url(data):
    return base64.urlsafe_b64encode(data).rstrip(b"=").decode()


def by_hand(header, payload, key=KEY):
    """HS256 over any header text, for headers PyJWT refuses to write."""
    signing_input = b64url(json.dumps(header).encode()) + "." + b64url(json.dumps(payload).encode())
    mac = hmac.new(key.encode(), signing_input.encode(), hashlib.sha256).digest()
    return signing_input + "." + b64url(mac)


TOKENS = [
    ("plain", pyjwt(claims())),
    ("typ_at_jwt", pyjwt(claims(), headers={"typ": "at+jwt"})),
    ("kid_and_cty", pyjwt(claims(), headers={"kid": "key-1", "cty": "JWT"})),
    ("exp_far_future", pyjwt(claims(exp=FAR_FUTURE))),
    ("exp_fractional_far_future", pyjwt(claims(exp=FAR_FUTURE + 0.5))),
    ("exp_far_past", pyjwt(claims(exp=FAR_PAST))),
    ("exp_negative", pyjwt(claims(exp=-1))),
    ("exp_as_text", pyjwt(claims(exp=str(FAR_FUTURE)))),
    ("nbf_far_past", pyjwt(claims(nbf=FAR_PAST))),
    ("nbf_negative", pyjwt(claims(nbf=-5))),
    ("nbf_far_future", pyjwt(claims(nbf=FAR_FUTURE))),
    ("iat_far_past", pyjwt(claims(iat=FAR_PAST))),
    ("iat_negative", pyjwt(claims(iat=-5))),
    ("iat_far_future", pyjwt(claims(iat=FAR_FUTURE))),
    ("all_times_in_range", pyjwt(claims(iat=FAR_PAST, nbf=FAR_PAST, exp=FAR_FUTURE))),
    ("hs384", pyjwt(claims(), algorithm="HS384")),
    ("hs512", pyjwt(claims(), algorithm="HS512")),
    ("alg_lower_case", by_hand({"alg": "hs256", "typ": "JWT"}, claims())),
    ("alg_missing", by_hand({"typ": "JWT"}, claims())),
    ("other_key", pyjwt(claims(), key="another-key")),
    ("other_issuer", pyjwt(claims(iss="someone-else"))),
    ("login_as_number", pyjwt({"iss": ISSUER, "login": 10001})),
]


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    lines = [
        "#pragma once",
        "// Made by make_pyjwt_tokens.py with PyJWT " + jwt.__version__ + "; do not edit by hand.",
        "",
        "#include <map>",
        "#include <string>",
        "",
        "namespace test {",
        "",
        "inline const std::map<std::string, std::string> pyjwt_tokens = {",
    ]
    lines += ['    {"%s", "%s"},' % (name, token) for name, token in TOKENS]
    lines += ["};", "", "}  // namespace test", ""]
    with open(os.path.join(here, "pyjwt_tokens.h"), "w") as out:
        out.write("\n".join(lines))


if __name__ == "__main__":
    main()
