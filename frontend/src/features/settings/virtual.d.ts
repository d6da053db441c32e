declare module "virtual:licences" {
  const data: import("./licences").LicencesData;
  export default data;
}
