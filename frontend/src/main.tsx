import "./index.css";
import { bootFrontEnd } from "./shell/boot";

void bootFrontEnd();
