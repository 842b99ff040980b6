export default () => new Response("hello from a prebuilt function");
