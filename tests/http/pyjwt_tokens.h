#pragma once
// Made by make_pyjwt_tokens.py with PyJWT 2.6.0; do not edit by hand.

#include <map>
#include <string>

namespace test {

inline const std::map<std::string, std::string> pyjwt_tokens = {
    {"plain",
     "eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9.eyJpc3MiOiJrb3J2ZXgtdGVzdCIsImxvZ2luIjoiMTAwMDEifQ.oavjzG_"
     "kHzM6OEfnfvnLoKg5jsZrHNrVbSo-Xy1On9I"},
    {"typ_at_jwt",
     "eyJhbGciOiJIUzI1NiIsInR5cCI6ImF0K2p3dCJ9.eyJpc3MiOiJrb3J2ZXgtdGVzdCIsImxvZ2luIjoiMTAwMDEifQ."
     "FmG7i06TibJKJh7nFp3I8iL_B2Q9lVbQISV-O2wdv5w"},
    {"kid_and_cty",
     "eyJhbGciOiJIUzI1NiIsImN0eSI6IkpXVCIsImtpZCI6ImtleS0xIiwidHlwIjoiSldUIn0."
     "eyJpc3MiOiJrb3J2ZXgtdGVzdCIsImxvZ2luIjoiMTAwMDEifQ.ACCAshdY0BiL5u4EWdsU2a69zCNhHhVtyhpJSYqojzs"},
    {"exp_far_future",
     "eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9.eyJpc3MiOiJrb3J2ZXgtdGVzdCIsImxvZ2luIjoiMTAwMDEiLCJleHAiOjQxMDI0NDQ4MDB9."
     "rX8mBB4oCETMJCueAwPycpjqT4KrnlY_4vM8jRnE9zk"},
    {"exp_fractional_far_future",
     "eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9.eyJpc3MiOiJrb3J2ZXgtdGVzdCIsImxvZ2luIjoiMTAwMDEiLCJleHAiOjQxMDI0NDQ4MDAuNX0."
     "IxjyAwXUJKZz_qYayS_VmR3p4OLM5EDu0VckhuasRms"},
    {"exp_far_past",
     "eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9.eyJpc3MiOiJrb3J2ZXgtdGVzdCIsImxvZ2luIjoiMTAwMDEiLCJleHAiOjF9.4k82AaorJo-"
     "aYY939kt9MOMZcFi8YQjVQ8kjAMTzM74"},
    {"exp_negative",
     "eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9.eyJpc3MiOiJrb3J2ZXgtdGVzdCIsImxvZ2luIjoiMTAwMDEiLCJleHAiOi0xfQ."
     "rG8oXfgAh2mTMtVLWSiVk6l2rKloe4-MaJqo8O8CxQQ"},
    {"exp_as_text",
     "eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9.eyJpc3MiOiJrb3J2ZXgtdGVzdCIsImxvZ2luIjoiMTAwMDEiLCJleHAiOiI0MTAyNDQ0ODAwIn0."
     "ACqvm3dp8nI4U7mUC_7ocsjZ9EqZIWLXE0pZFESsREo"},
    {"nbf_far_past",
     "eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9.eyJpc3MiOiJrb3J2ZXgtdGVzdCIsImxvZ2luIjoiMTAwMDEiLCJuYmYiOjF9."
     "7W7E4NvtrZ806l9mnz2c4yfaMA1pxD4ZijCW6KPzZUc"},
    {"nbf_negative",
     "eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9.eyJpc3MiOiJrb3J2ZXgtdGVzdCIsImxvZ2luIjoiMTAwMDEiLCJuYmYiOi01fQ.sHVqw1ODF_"
     "8uJf1EMDNmMOGcajUkYTwVjCZUpjumz10"},
    {"nbf_far_future",
     "eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9.eyJpc3MiOiJrb3J2ZXgtdGVzdCIsImxvZ2luIjoiMTAwMDEiLCJuYmYiOjQxMDI0NDQ4MDB9."
     "aSYJTBKFbGN-9lY-6iD2N0Psi51RCMaM0e_PYqSacL8"},
    {"iat_far_past",
     "eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9.eyJpc3MiOiJrb3J2ZXgtdGVzdCIsImxvZ2luIjoiMTAwMDEiLCJpYXQiOjF9.kXjN_"
     "WZN1lW7xlWo8KyVmMi47vHlsxijQiOolWcn_yU"},
    {"iat_negative",
     "eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9.eyJpc3MiOiJrb3J2ZXgtdGVzdCIsImxvZ2luIjoiMTAwMDEiLCJpYXQiOi01fQ."
     "i3j1TgvhUyXFJOxtQQosHKIKasbSjHzQP8QjF8p3MkE"},
    {"iat_far_future",
     "eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9.eyJpc3MiOiJrb3J2ZXgtdGVzdCIsImxvZ2luIjoiMTAwMDEiLCJpYXQiOjQxMDI0NDQ4MDB9."
     "cxay3DCRHtrHmXzJSmIY9a4-vTXas8a_3Fa0IppGc3k"},
    {"all_times_in_range",
     "eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9."
     "eyJpc3MiOiJrb3J2ZXgtdGVzdCIsImxvZ2luIjoiMTAwMDEiLCJpYXQiOjEsIm5iZiI6MSwiZXhwIjo0MTAyNDQ0ODAwfQ.4onKeUxNC9OpLi-"
     "VUA3vNnysUdUKf1hhA1LTj0NABew"},
    {"hs384",
     "eyJhbGciOiJIUzM4NCIsInR5cCI6IkpXVCJ9.eyJpc3MiOiJrb3J2ZXgtdGVzdCIsImxvZ2luIjoiMTAwMDEifQ.nzLS9cy_D1dxu83-"
     "qwq9SLNxfXW6UZugxeHKlaslcufF_c3KtwHk9YBGrPusPK-Q"},
    {"hs512",
     "eyJhbGciOiJIUzUxMiIsInR5cCI6IkpXVCJ9.eyJpc3MiOiJrb3J2ZXgtdGVzdCIsImxvZ2luIjoiMTAwMDEifQ."
     "hftPHMDU5NX8VbsA38b6ulz9Nq8ydnzsOFFxURxOLhAtWNEPHF8UIbMNJ6dlyT_9TQTIDesbyz_1GR_iU_UPSg"},
    {"alg_lower_case",
     "eyJhbGciOiAiaHMyNTYiLCAidHlwIjogIkpXVCJ9.eyJpc3MiOiAia29ydmV4LXRlc3QiLCAibG9naW4iOiAiMTAwMDEifQ.26B5-"
     "0doDRyKlT0hekV8GnMTN13sMew2Ie4L33ZdYFs"},
    {"alg_missing",
     "eyJ0eXAiOiAiSldUIn0.eyJpc3MiOiAia29ydmV4LXRlc3QiLCAibG9naW4iOiAiMTAwMDEifQ.yfA6KINYJNnzJeVFLLR5Bpnth-Nzk-"
     "E2IyKSlDRDrJs"},
    {"other_key",
     "eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9.eyJpc3MiOiJrb3J2ZXgtdGVzdCIsImxvZ2luIjoiMTAwMDEifQ."
     "ziWpCTfnElBNh0b4UORZw8qHivVhgKcoiXIQ4UFKXVM"},
    {"other_issuer",
     "eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9.eyJpc3MiOiJzb21lb25lLWVsc2UiLCJsb2dpbiI6IjEwMDAxIn0.VEO--pjdU9v6bXxj-"
     "f7UR7Fby5cLEIv9FA92IJJAAMc"},
    {"login_as_number",
     "eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9.eyJpc3MiOiJrb3J2ZXgtdGVzdCIsImxvZ2luIjoxMDAwMX0."
     "EkCe9nmCxHtPxdkXvP28AAzuFBBiu9KcLftRaf2NHYY"},
};

}  // namespace test
