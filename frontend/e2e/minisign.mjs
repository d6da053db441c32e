// Minisign keys and signatures made by the tests (Ed25519 over the BLAKE2b-512 hash), for the
// update feeds they serve.
import { createHash, generateKeyPairSync, randomBytes, sign } from "node:crypto";

const b64 = (bytes) => Buffer.from(bytes).toString("base64");

export function makeKey() {
  const { publicKey, privateKey } = generateKeyPairSync("ed25519");
  const raw = Buffer.from(publicKey.export({ format: "jwk" }).x, "base64url");
  const keyId = randomBytes(8);
  const text = `untrusted comment: test key\n${b64(Buffer.concat([Buffer.from("Ed"), keyId, raw]))}\n`;
  return {
    /** The base64 of the public-key text, as the updater's settings hold it. */
    pubkey: b64(Buffer.from(text)),
    /** The base64 of a signature text for `bytes`, whose trusted comment names `version`. */
    signFor(bytes, version) {
      const digest = createHash("blake2b512").update(bytes).digest();
      const signature = sign(null, digest, privateKey);
      const comment = `timestamp:${Math.floor(Date.now() / 1000)}\tfile:quavelin\tversion:${version}`;
      const global = sign(null, Buffer.concat([signature, Buffer.from(comment)]), privateKey);
      const sigLine = b64(Buffer.concat([Buffer.from("ED"), keyId, signature]));
      return b64(Buffer.from(`untrusted comment: test signature\n${sigLine}\ntrusted comment: ${comment}\n${b64(global)}\n`));
    },
  };
}
