import "./index.css";
import { bootFrontEnd } from "./app/boot";

void bootFrontEnd();
